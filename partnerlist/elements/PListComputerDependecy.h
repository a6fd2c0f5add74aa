#pragma once

#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/locks/Mutex.h"

#include "partnerlist/core/IPListComputerCommandRouter.h"
#include "partnerlist/core/PListDependency.h"

namespace qxguibackend
{
class AccountStorageConnector;
}

namespace qxpartnerlist
{
namespace Detail
{
class PListManagedDeviceCommandRouter;

// What the partner list hands to each of its computers: the list's bundle
// and the two routers through which the device service's manager packets
// reach a computer and its managed device. Built once per list.
class PListComputerDependecy
{
public:
    // With device management: the managed-device router is kept for the
    // computers' managed devices.
    PListComputerDependecy(boost::shared_ptr<Dependency::PListDependency> dependency,
                           boost::shared_ptr<IPListComputerCommandRouter> computerRouter,
                           boost::shared_ptr<PListManagedDeviceCommandRouter> managedDeviceRouter);
    // Without device management.
    PListComputerDependecy(boost::shared_ptr<Dependency::PListDependency> dependency,
                           boost::shared_ptr<IPListComputerCommandRouter> computerRouter);
    virtual ~PListComputerDependecy() = default;

    const boost::shared_ptr<Dependency::PListDependency>& GetPListDependency() const { return m_dependency; }
    const boost::shared_ptr<IPListComputerCommandRouter>& GetComputerCommandRouter() const { return m_computerRouter; }
    // Empty, and a log line, when this build has no device management.
    boost::shared_ptr<PListManagedDeviceCommandRouter> GetManagedDeviceCommandRouter() const;
    std::shared_ptr<qxguibackend::AccountStorageConnector> GetAccountStorageConnector() const;

    // Every device assignment answers its caller within this bound (the
    // configuration tool waits a little longer). Timers on the process-wide
    // io service and 25 s unless a test sets its own clock and bound, which
    // it does before the first assignment starts.
    void SetAssignmentBound(std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers,
                            boost::posix_time::time_duration bound);
    std::shared_ptr<qxhelper::IDeadlineTimerFactory> GetAssignmentTimers() const;
    boost::posix_time::time_duration GetAssignmentBound() const;

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<IPListComputerCommandRouter> m_computerRouter;
    const boost::shared_ptr<PListManagedDeviceCommandRouter> m_managedDeviceRouter;
    mutable qxhelper::Mutex m_boundMutex;
    mutable std::shared_ptr<qxhelper::IDeadlineTimerFactory> m_assignmentTimers QX_GUARDED_BY(m_boundMutex);
    boost::posix_time::time_duration m_assignmentBound QX_GUARDED_BY(m_boundMutex) = boost::posix_time::seconds(25);
};

} // namespace Detail
} // namespace qxpartnerlist

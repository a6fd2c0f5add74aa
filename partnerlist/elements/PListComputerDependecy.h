#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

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

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<IPListComputerCommandRouter> m_computerRouter;
    const boost::shared_ptr<PListManagedDeviceCommandRouter> m_managedDeviceRouter;
};

} // namespace Detail
} // namespace qxpartnerlist

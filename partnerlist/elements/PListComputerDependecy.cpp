/*
 * Holds the shared services a computer needs and answers for the ones that may be absent. The list
 * bundle and both routers are fixed at construction and so are read without a lock, while the
 * assignment timers and bound can change later and are touched only under one mutex.
 */
#include "partnerlist/elements/PListComputerDependecy.h"

#include <utility>

#include "foundation/logging/Log.h"
#include "foundation/threads/AsioDeadlineTimerFactory.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"

namespace qxpartnerlist
{
namespace Detail
{

PListComputerDependecy::PListComputerDependecy(boost::shared_ptr<Dependency::PListDependency> dependency,
                                               boost::shared_ptr<IPListComputerCommandRouter> computerRouter,
                                               boost::shared_ptr<PListManagedDeviceCommandRouter> managedDeviceRouter)
    : m_dependency(std::move(dependency)), m_computerRouter(std::move(computerRouter)),
      m_managedDeviceRouter(std::move(managedDeviceRouter))
{
    // Kept all the same: the accessor decides what the caller gets.
    if (!qxversion::IsFlavourOutside2_3_10_11_20_28())
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputerDependecy::PListComputerDependecy: DeviceManagement not found");
}

// Leaves the managed-device router empty, so its getter returns null even where the flavour check
// passes, and then without a log line.
PListComputerDependecy::PListComputerDependecy(boost::shared_ptr<Dependency::PListDependency> dependency,
                                               boost::shared_ptr<IPListComputerCommandRouter> computerRouter)
    : m_dependency(std::move(dependency)), m_computerRouter(std::move(computerRouter))
{
}

boost::shared_ptr<PListManagedDeviceCommandRouter> PListComputerDependecy::GetManagedDeviceCommandRouter() const
{
    // The flavour is tested again here because the constructor stores the router even when its own
    // test fails.
    if (!qxversion::IsFlavourOutside2_3_10_11_20_28())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PListComputerDependecy::GetManagedDeviceCommandRouter(): DeviceManagement not found");
        return nullptr;
    }
    return m_managedDeviceRouter;
}

std::shared_ptr<qxguibackend::AccountStorageConnector> PListComputerDependecy::GetAccountStorageConnector() const
{
    // A null bundle yields an empty connector instead of a dereference, so callers must check the
    // result.
    return m_dependency ? m_dependency->GetAccountStorageConnector() : nullptr;
}

void PListComputerDependecy::SetAssignmentBound(std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers,
                                                boost::posix_time::time_duration bound)
{
    // One lock covers both writes, but the getters lock separately: a change between two reads
    // would pair old timers with a new bound.
    qxhelper::MutexLock guard(m_boundMutex);
    m_assignmentTimers = std::move(timers);
    m_assignmentBound = bound;
}

std::shared_ptr<qxhelper::IDeadlineTimerFactory> PListComputerDependecy::GetAssignmentTimers() const
{
    qxhelper::MutexLock guard(m_boundMutex);
    // Created on first use under the lock, so concurrent first callers share one factory. Passing
    // null timers to the setter brings this default back.
    if (!m_assignmentTimers)
        m_assignmentTimers = std::make_shared<qxhelper::AsioDeadlineTimerFactory>();
    return m_assignmentTimers;
}

boost::posix_time::time_duration PListComputerDependecy::GetAssignmentBound() const
{
    qxhelper::MutexLock guard(m_boundMutex);
    return m_assignmentBound;
}

} // namespace Detail
} // namespace qxpartnerlist

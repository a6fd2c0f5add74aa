#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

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

// What a managed device needs of the partner list: the list's bundle, the
// router that delivers the server's changes of the device, and the account
// storage. Built by the computer entry and shared by its device. The device
// modules' services have no place here: this system has none of them.
class PListManagedDeviceDependency
{
public:
    PListManagedDeviceDependency(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                 const boost::shared_ptr<PListManagedDeviceCommandRouter>& router,
                                 const std::shared_ptr<qxguibackend::AccountStorageConnector>& storage);

    boost::shared_ptr<Dependency::PListDependency> GetPListDependency() const { return m_dependency; }
    boost::shared_ptr<PListManagedDeviceCommandRouter> GetManagedDeviceCommandRouter() const { return m_router; }
    std::shared_ptr<qxguibackend::AccountStorageConnector> GetAccountStorageConnector() const { return m_storage; }

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<PListManagedDeviceCommandRouter> m_router;
    const std::shared_ptr<qxguibackend::AccountStorageConnector> m_storage;
};

} // namespace Detail
} // namespace qxpartnerlist

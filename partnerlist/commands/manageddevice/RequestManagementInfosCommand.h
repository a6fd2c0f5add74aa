#pragma once

#include <cstdint>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include "account/async/AsyncOperationCB.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/ManagementInfo.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

// Fetches the management information of every managed device of the account
// (type 8 mode 1) or of one device (mode 2) from provider 7. The outcome is
// delivered on the backend dispatcher through the completion object.
class RequestManagementInfosCommand : public boost::enable_shared_from_this<RequestManagementInfosCommand>
{
public:
    using ManagementInfo = qxhelper::ManagedDeviceCommands::ManagementInfo;
    using Completion = qxguibackend::AsyncOperationCB<std::vector<ManagementInfo>>;

    // The full list.
    RequestManagementInfosCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                  const boost::shared_ptr<Completion>& completion);
    // One device.
    RequestManagementInfosCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                  const PListComputerID& buddyId, const boost::shared_ptr<Completion>& completion);

    void Start();
    void ListReceived(const boost::system::error_code& error, const qxhelper::BCommand& answer);

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const bool m_fullList;
    const PListComputerID m_buddyId;
    const boost::shared_ptr<Completion> m_completion;
};

} // namespace Detail
} // namespace qxpartnerlist

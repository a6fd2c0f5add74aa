#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/Success.h"
#include "crypto/ICryptoKey.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/commands/ManagementInfo.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// Brings a managed device in line with the shares of its group: syncs the
// device, adds every sharing account that is not yet a manager (fetching its
// public key first when none is stored) and, when asked, changes the owner.
// Ends in exactly one outcome.
class SyncWithSharesCommand : public boost::enable_shared_from_this<SyncWithSharesCommand>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success>;

    SyncWithSharesCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                          std::uint32_t deviceClientId, const boost::uuids::uuid& managementId, std::uint32_t buddyId,
                          std::uint32_t groupId, std::uint32_t rights, const boost::optional<std::uint32_t>& newOwner,
                          const boost::shared_ptr<Completion>& completion);

    void Start();

private:
    using ManagementInfo = qxhelper::ManagedDeviceCommands::ManagementInfo;

    void OnSyncDeviceCommandSuccess(qxguibackend::Success);
    void OnSyncDeviceCommandError(const qxguibackend::ErrorCode& error);
    void AddNewManagers(const boost::system::error_code& error, const qxhelper::BCommand& answer);
    // Asks the server for the public key of an account whose key is not
    // stored. The answers are handed to the backend dispatcher first: they
    // arrive wherever the account's sender delivers them.
    void RequestPublicKey(std::uint32_t accountId);
    // requestedAccount is the account the request asked for; an answer that
    // names another one is a failed step.
    void AccountRequestPublicKeySuccess(std::uint32_t requestedAccount, const qxhelper::BCommandPtr& answer,
                                        const std::wstring& text);
    void AccountRequestPublicKeyError(std::uint32_t requestedAccount, const qxhelper::BCommandPtr& answer,
                                      const qxguibackend::ErrorCode& error);
    void AccountRequestPublicKeyError(std::uint32_t requestedAccount, std::uint8_t commandType);
    void AddManager(std::uint32_t accountId, std::uint32_t rights, const std::shared_ptr<qxencrypt::ICryptoKey>& key);
    void OnAddManagertoDeviceSuccess(qxguibackend::Success);
    void OnAddManagertoDeviceError(const qxguibackend::ErrorCode& error);
    // One step ended.
    void Done(bool succeeded);
    // The owner change ended; allSucceeded is the flag taken when it started.
    void Done(qxguibackend::Success, bool allSucceeded);
    void Done(const qxguibackend::ErrorCode& error, bool allSucceeded);
    // Every step has ended: the owner change, or the outcome.
    void Finish();
    void ReportFailure();
    // A completion on the backend dispatcher whose handlers keep this command
    // alive until one of them has run.
    boost::shared_ptr<Completion> MakeCompletion(std::function<void(const qxguibackend::Success&)> onResult,
                                                 std::function<void(const qxguibackend::ErrorCode&)> onError);

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<Completion> m_completion;
    const std::uint32_t m_deviceClientId;
    const boost::uuids::uuid m_managementId;
    const std::uint32_t m_buddyId;
    const std::uint32_t m_groupId;
    const std::uint32_t m_rights;
    std::uint64_t m_pendingSteps = 0;
    bool m_allStepsSucceeded = true;
    const boost::optional<std::uint32_t> m_newOwner;
};

} // namespace Detail
} // namespace qxpartnerlist

/*
 * Asks the device service on this computer, through an in-process channel object, to take the
 * session's account as manager. Start checks its needs in a fixed order, and each failed check has
 * its own outcome: no completion is only logged, a missing parameter gives id 4, a missing account
 * key id 11, and a missing channel the service's own error 16. Once the call is made,
 * OnAssignResult turns the yes or no answer into the caller's result.
 */
#include "partnerlist/commands/manageddevice/AssignLocalManagedDeviceCommand.h"

#include <exception>

#include "crypto/CryptoKeyRSA.h"
#include "foundation/commands/ErrorCategories.h"
#include "partnerlist/commands/manageddevice/CommandRouterSupport.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// The manager value the device service gets when the caller names none.
constexpr int kDefaultManagerValue = 1;
// "ManagedDevice": the device service cannot be reached.
constexpr int kIpcNotAvailable = 16;
} // namespace

// Takes the channel from the dependency and hands over to the other constructor. The null test is
// needed because this runs before Start can check the dependency; the empty weak pointer used
// instead locks to null.
AssignLocalManagedDeviceCommand::AssignLocalManagedDeviceCommand(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, std::int32_t computerId,
    const boost::optional<int>& managerValue, const boost::shared_ptr<Completion>& completion)
    : AssignLocalManagedDeviceCommand(dependency, computerId, managerValue, completion,
                                      dependency ? dependency->GetDeviceManagementChannel() : std::weak_ptr<Channel>())
{
}

AssignLocalManagedDeviceCommand::AssignLocalManagedDeviceCommand(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, std::int32_t computerId,
    const boost::optional<int>& managerValue, const boost::shared_ptr<Completion>& completion,
    const std::weak_ptr<Channel>& channel)
    : m_dependency(dependency), m_computerId(computerId), m_completion(completion), m_managerValue(managerValue),
      m_channel(channel)
{
}

void AssignLocalManagedDeviceCommand::Start()
{
    // Checked first because the later failures are reported through the completion without another
    // null test.
    if (!m_completion)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AssignLocalManagedDeviceCommand::Start: Failed due to missing callback");
        return;
    }
    // Zero is the one computer id that counts as missing.
    if (!m_dependency || m_computerId == 0)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AssignLocalManagedDeviceCommand::Start: Failed due to missing parameter");
        m_completion->OnError(qxguibackend::ErrorCode(4, qxguibackend::ErrorCode::CategoryBackend));
        return;
    }
    const auto sessionData = m_dependency->GetAccountSessionData();
    // The encryption is asked for only when there is a session. A key found below therefore also
    // proves that sessionData is not null, which the call at the end relies on.
    const auto encryption = sessionData ? m_dependency->GetBuddyDataEncryption() : nullptr;
    // The device is handed the account's public key; without the session's
    // key ring there is none to give.
    boost::shared_ptr<qxencrypt::CryptoKeyRSA> accountKey;
    if (encryption)
    {
        try
        {
            // The cast gives null for a key that is not an RSA key. That case, a null key and a
            // thrown exception all meet in the check below and end with id 11.
            accountKey = boost::dynamic_pointer_cast<qxencrypt::CryptoKeyRSA>(encryption->GetAccountKey());
        }
        catch (const std::exception& e)
        {
            qxhelper::LogException(L"NewManagerCommand::Start: no account key", e);
        }
    }
    if (!accountKey)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"NewManagerCommand::Start: Failed due to missing encryption handler");
        m_completion->OnError(qxguibackend::ErrorCode(11, qxguibackend::ErrorCode::CategoryBackend));
        return;
    }
    // The command holds the channel only weakly, so it does not prolong the channel's life; the
    // locked pointer keeps it alive during the call.
    const auto channel = m_channel.lock();
    if (!channel)
    {
        // Without the channel no answer would ever come.
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AssignLocalManagedDeviceCommand::Start: device management not available");
        m_completion->OnError(ToErrorCode(qxhelper::DeviceManagement::make_error_code(kIpcNotAvailable)));
        return;
    }
    const boost::shared_ptr<AssignLocalManagedDeviceCommand> self = shared_from_this();
    // A caller that names no manager value sends 1, while a given 3 goes out as 3. The handler's
    // copy of self keeps the command alive until the answer comes.
    channel->AssignLocalManagedDevice(sessionData->GetAccountId(),
                                      static_cast<std::uint32_t>(m_managerValue.value_or(kDefaultManagerValue)),
                                      static_cast<std::uint32_t>(m_computerId), accountKey,
                                      [self](bool assigned) { self->OnAssignResult(assigned); });
}

// Uses the completion without a null test, since Start returns before the channel call when there
// is none. A refusal carries no reason, so it becomes the general id 1 with an empty text.
void AssignLocalManagedDeviceCommand::OnAssignResult(bool assigned)
{
    if (assigned)
        m_completion->OnResult(qxguibackend::Success{});
    else
        m_completion->OnError(qxguibackend::ErrorCode(1, qxguibackend::ErrorCode::CategoryBackend, L""));
}

} // namespace Detail
} // namespace qxpartnerlist

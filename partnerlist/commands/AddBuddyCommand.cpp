/*
 * Builds one request that adds an entry to a partner list group, hands it to the session's command
 * sender and reports the outcome through a callback. Start checks its input, settles the group and
 * its key, encrypts password and note, and sends. The sender's three handlers lead to OnSuccess or
 * OnError, which deliver through the backend dispatcher when there is one. The group key must be
 * settled before anything is encrypted, since both secrets use it. The handlers hold a shared
 * pointer to the command, so it outlives Start while the request is pending.
 */
#include "partnerlist/commands/AddBuddyCommand.h"

#include <utility>

#include <boost/format.hpp>

#include "crypto/CEncryptionError.h"
#include "crypto/IBuddyDataEncryption.h"
#include "crypto/ICipher.h"
#include "crypto/StoredDataKeyHandle.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
using qxguibackend::ErrorCode;

// Ids of the command's own failures.
constexpr std::int32_t kIdMissing = 4;
// Reported when the sender calls its third handler, the one that brings neither an answer nor an
// error.
constexpr std::int32_t kIdTimeout = 2;
constexpr std::int32_t kIdRefused = 6;
constexpr std::int32_t kIdEncryption = 7;
// Covers an empty answer as well as one that the parser rejects.
constexpr std::int32_t kIdUnexpectedAnswer = 8;

// Zero stands for "not set" here, so a caller cannot send an explicit 0 through this helper.
void AddIfNonZero(qxhelper::BCommand& command, std::uint8_t id, std::uint32_t value)
{
    if (value != 0)
        command.AddParamValue(id, value);
}

// Only the values that are set travel; the server takes the others as 0.
// The pair's second half goes only when it is set, the first likewise.
void AddConnectionData(qxhelper::BCommand& command, const PListConnectionData& data)
{
    // The halves are tested separately: a pair of (5, 0) sends ParamValue68 with 5 and leaves
    // ParamValue69 out.
    const PListConnectionDataPair pair = data.GetValues68And69();
    AddIfNonZero(command, PartnerListWire::ParamValue57, data.GetValue57());
    AddIfNonZero(command, PartnerListWire::ParamValue68, pair.GetFirst());
    AddIfNonZero(command, PartnerListWire::ParamValue69, pair.GetSecond());
    AddIfNonZero(command, PartnerListWire::ParamValue58, data.GetValue58());
    AddIfNonZero(command, PartnerListWire::ParamValue59, data.GetValue59());
    AddIfNonZero(command, PartnerListWire::ParamValue60, data.GetValue60());
    AddIfNonZero(command, PartnerListWire::ParamValue61, data.GetValue61());
    AddIfNonZero(command, PartnerListWire::ParamValue62, data.GetValue62());
    AddIfNonZero(command, PartnerListWire::ParamValue70, data.GetValue70());
    AddIfNonZero(command, PartnerListWire::ParamValue63, data.GetValue63());
    AddIfNonZero(command, PartnerListWire::ParamValue64, data.GetValue64());
}

// Encrypts a password or note for the target group: with the key made for a
// group this request creates, else with the stored key of the existing group.
// Throws CEncryptionError.
qxhelper::ByteArrayTuple EncryptForGroup(const qxencrypt::IBuddyDataEncryption& encryption,
                                         const qxencrypt::StoredDataKeyHandle& newGroupKey, std::uint32_t groupId,
                                         const std::wstring& text)
{
    // The handle holds a key only when Start has just created one for a new group. That group has
    // no id yet (groupId is 0), so a lookup by id could not find its key.
    if (newGroupKey.HasKey())
        return newGroupKey.EncryptWString(text, qxencrypt::BlockCipherModeCBC);
    return encryption.EncryptStringWithGroupKey(groupId, text);
}
} // namespace

// For an entry named by computer id. The account id is set to 0 and the contact identifier stays
// empty, so a computerId of 0 makes Start end with kIdMissing.
AddBuddyCommand::AddBuddyCommand(const DependencyPtr& dependency, const std::shared_ptr<Callback>& callback,
                                 std::wstring newGroupName, std::uint32_t groupId, std::wstring alias,
                                 std::wstring note, std::int32_t kindValue, const PListConnectionData& connectionData,
                                 std::uint32_t computerId, bool hadConnection, std::wstring password)
    : m_dependency(dependency), m_callback(callback), m_newGroupName(std::move(newGroupName)), m_groupId(groupId),
      m_alias(std::move(alias)), m_note(std::move(note)), m_kindValue(kindValue), m_connectionData(connectionData),
      m_computerId(computerId), m_hadConnection(hadConnection), m_password(std::move(password)), m_accountId(0)
{
}

// For an entry named by account id or contact identifier. The computer id is fixed at 0, which
// steers Start past the branch that sends the connection flag and the password.
AddBuddyCommand::AddBuddyCommand(const DependencyPtr& dependency, const std::shared_ptr<Callback>& callback,
                                 std::wstring newGroupName, std::uint32_t groupId, std::wstring alias,
                                 std::wstring note, std::int32_t kindValue, const PListConnectionData& connectionData,
                                 std::wstring contactIdentifier, std::uint32_t accountId)
    : m_dependency(dependency), m_callback(callback), m_newGroupName(std::move(newGroupName)), m_groupId(groupId),
      m_alias(std::move(alias)), m_note(std::move(note)), m_kindValue(kindValue), m_connectionData(connectionData),
      m_computerId(0), m_hadConnection(false), m_contactIdentifier(std::move(contactIdentifier)), m_accountId(accountId)
{
}

AddBuddyCommand::~AddBuddyCommand() = default;

// Must be called on an object already owned by a boost::shared_ptr, because it calls
// shared_from_this. Failures found before sending reach the callback directly, on the caller's
// thread and before Start returns.
void AddBuddyCommand::Start()
{
    // Without a callback there is nobody to tell, so the log line is the only trace. The rest of
    // the class uses m_callback without testing it again.
    if (!m_callback)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"AddBuddyCommand::Start: callback missing");
        return;
    }
    if (!m_dependency)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"AddBuddyCommand::Start: dependency missing");
        // Not routed through OnError, which needs m_dependency to find the dispatcher.
        m_callback->OnError(ErrorCode(kIdMissing));
        return;
    }
    const std::shared_ptr<qxencrypt::IBuddyDataEncryption> encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"AddBuddyCommand::Start: encryption handler missing");
        m_callback->OnError(ErrorCode(kIdMissing));
        return;
    }

    // Both the group and the buddy must be named before any key is made.
    if (m_groupId == 0 && m_newGroupName.empty())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical, L"AddBuddyCommand::Start: group identificator missing");
        m_callback->OnError(ErrorCode(kIdMissing));
        return;
    }
    // One of the three identifiers is enough; which one is sent is decided further down.
    if (m_computerId == 0 && m_accountId == 0 && m_contactIdentifier.empty())
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelCritical,
                             L"AddBuddyCommand::Start: computer of contact identificator missing");
        m_callback->OnError(ErrorCode(kIdMissing));
        return;
    }

    qxhelper::BCommand command(PartnerListWire::TypeAddBuddy);
    command.AddParamValue(PartnerListWire::ParamAddFlavour28,
                          static_cast<std::uint8_t>(qxversion::IsFlavour28() ? 1 : 0));
    command.SetParam249(PartnerListWire::BuddyParam249);

    // A password or note that cannot be encrypted fails the whole request:
    // adding the buddy without it would report success for data the user
    // gave and the server never got.
    qxencrypt::StoredDataKeyHandle newGroupKey;
    try
    {
        // An existing group wins over a name: with group id 12 and the name "Office", only 12 is
        // sent and no key is created.
        if (m_groupId != 0)
        {
            command.AddParamValue(PartnerListWire::ParamGroupId, m_groupId);
        }
        else
        {
            // Fills newGroupKey and returns the wrapped form that travels with the request. It
            // must run before the EncryptForGroup calls below, which would otherwise look for a
            // stored key of group 0.
            const qxhelper::ByteArrayTuple wrapped = encryption->CreateWrappedKey(newGroupKey);
            command.AddParamString(PartnerListWire::ParamGroupName, m_newGroupName);
            command.AddParamByteArray(PartnerListWire::ParamGroupKeyBlob, wrapped);
        }

        // Exactly one identifier is sent, in the order computer id, account id, contact
        // identifier. If both account id and contact identifier are set, the latter is dropped.
        if (m_computerId != 0)
        {
            command.AddParamValue(PartnerListWire::ParamAddComputerId, m_computerId);
            command.AddParamValue(BuddyChangeWire::kParamHadConnection,
                                  static_cast<std::uint8_t>(m_hadConnection ? 1 : 0));
            if (!m_password.empty())
                command.AddParamByteArray(BuddyChangeWire::kParamPassword,
                                          EncryptForGroup(*encryption, newGroupKey, m_groupId, m_password));
        }
        else if (m_accountId != 0)
        {
            command.AddParamValue(PartnerListWire::ParamAddAccountId, m_accountId);
        }
        else
        {
            command.AddParamString(PartnerListWire::ParamAddContactIdentifier, m_contactIdentifier);
        }

        if (!m_note.empty())
            command.AddParamByteArray(BuddyChangeWire::kParamNote,
                                      EncryptForGroup(*encryption, newGroupKey, m_groupId, m_note));
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogException(L"AddBuddyCommand::Start: Encryption error", e);
        m_callback->OnError(ErrorCode(kIdEncryption, ErrorCode::CategoryBackend, L"Encryption error."));
        return;
    }

    // Alias and kind value are sent even when empty or 0, unlike the connection data that follows.
    command.AddParamString(BuddyChangeWire::kParamAlias, m_alias);
    command.AddParamValue(PartnerListWire::ParamValue28, m_kindValue);
    AddConnectionData(command, m_connectionData);

    // Each handler captures this pointer by value, which keeps the command alive until the sender
    // releases the handlers.
    const boost::shared_ptr<AddBuddyCommand> self = shared_from_this();
    const std::shared_ptr<IPListCommandSender> sender = m_dependency->GetCommandSender();
    // A missing sender and a refused command both give false and so end in the same kIdRefused
    // error.
    const bool handedOver =
        sender &&
        sender->SendSessionBuddyCommand(
            command, [self](const qxhelper::BCommandPtr& answer, const std::wstring&) { self->OnSuccess(answer); },
            [self](const qxhelper::BCommandPtr&, const ErrorCode& error) { self->OnError(error); },
            [self](std::uint8_t) { self->OnError(ErrorCode(kIdTimeout)); });
    // The sender has logged why; the caller must still hear of it.
    if (!handedOver)
        OnError(ErrorCode(kIdRefused, ErrorCode::CategoryBackend, L"could not be handed to the sender"));
}

void AddBuddyCommand::OnSuccess(const qxhelper::BCommandPtr& answer)
{
    const std::shared_ptr<Callback> callback = m_callback;
    // Captures the callback and the answer but not the command, so it can run after the command is
    // gone.
    auto deliver = [callback, answer]()
    {
        // An answer that cannot be read still ends the request.
        const ErrorCode unreadable(kIdUnexpectedAnswer, ErrorCode::CategoryBackend, L"Unexpected command.");
        if (!answer)
        {
            qxhelper::LogAtLevel(qxhelper::LogLevelError, L"AddBuddyCommand::OnSuccess: empty answer");
            callback->OnError(unreadable);
            return;
        }
        // Declared outside the try block so that OnResult can be called after it; an exception
        // thrown by the callback is then not mistaken for an unreadable answer.
        qxpartnerlistparser::ParseListResult result;
        try
        {
            result = qxpartnerlistparser::ParseBuddyListCommand(*answer);
        }
        catch (const qxstd::CException& e)
        {
            if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
                qxhelper::LogException(L"AddBuddyCommand::OnSuccess: answer not readable", e);
            callback->OnError(unreadable);
            return;
        }
        callback->OnResult(std::move(result));
    };
    // Without a dispatcher the answer is parsed and delivered at once, on the thread that called
    // the handler.
    const boost::shared_ptr<qxclientbase::IDispatcher> backend = m_dependency->GetBackendDispatcher();
    if (backend)
        backend->Post(deliver);
    else
        deliver();
}

// Serves the sender's error and timeout handlers as well as the refused hand-over at the end of
// Start.
void AddBuddyCommand::OnError(const ErrorCode& error)
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
        qxhelper::LogFormat(boost::wformat(L"AddBuddyCommand::OnError: category %1%, value %2%") % error.GetCategory() %
                                error.GetId(),
                            qxhelper::LogLevelError);
    const std::shared_ptr<Callback> callback = m_callback;
    // The error is copied because the caller's reference may end before a posted call runs.
    auto deliver = [callback, error]() { callback->OnError(error); };
    const boost::shared_ptr<qxclientbase::IDispatcher> backend = m_dependency->GetBackendDispatcher();
    if (backend)
        backend->Post(deliver);
    else
        deliver();
}

} // namespace Detail
} // namespace qxpartnerlist

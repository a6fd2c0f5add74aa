/*
 * Proves a device password to a remote device by an SRP exchange and sends it the account's public
 * key along with the proof. Start sends the public value, HandleChallenge passes the device's
 * reply to SendProof, and HandleConfirmation reads the final verdict. Failures from any step meet
 * in Fail, while success is reported in HandleConfirmation; both go through Claim, so that one
 * outcome reaches the caller. The password text is wiped as soon as the SRP state has been made
 * from it, and that state is dropped once the proof is built or the exchange fails.
 */
#include "partnerlist/commands/manageddevice/AssignRemoteManagedDeviceCommand.h"

#include <exception>

#include <cryptopp/misc.h>

#include "crypto/SRP.h"
#include "foundation/commands/ErrorCategories.h"
#include "foundation/resources/StringTable.h"
#include "partnerlist/commands/SessionCommandSend.h"
#include "partnerlist/commands/manageddevice/CommandRouterSupport.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceErrors.h"
#include "partnerlist/commands/manageddevice/ManagedDeviceWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
namespace Wire = ManagedDeviceWire;

// Server codes of the "ManagedDevice" numbering that the assignment names.
constexpr std::uint32_t kInternalServerError = 7;
// Also used locally: Start reports an empty password with this code without asking the device.
constexpr std::uint32_t kWrongPassword = 10;

// The text shown for a failed key exchange.
constexpr std::int32_t kKeyExchangeFailedText = 2871;

// Picks the string table id for a server code, for example 10 gives 2868. A code outside the four
// listed ones gets the general key exchange text 2871.
std::int32_t ServerErrorText(std::uint32_t code)
{
    switch (code)
    {
    case 7:
        return 2867;
    case 10:
        return 2868;
    case 11:
        return 2869;
    case 12:
        return 2870;
    default:
        return kKeyExchangeFailedText;
    }
}

// Absent or not 4 bytes long reads as 0, which is no step.
std::uint32_t ReadU32(const qxhelper::BCommand& command, std::uint8_t id)
{
    // The first member is the length found and the second the value, so a parameter of 2 bytes
    // reads as 0 rather than as half a number.
    const auto value = command.GetParamValue<std::uint32_t>(id);
    return value.first == sizeof(std::uint32_t) ? value.second : 0;
}

// Class, type and step must all match. A null answer matches no step, so the handlers may
// dereference the answer once this has returned true.
bool IsStep(const boost::shared_ptr<const qxhelper::BCommand>& answer, std::uint32_t step)
{
    return answer && answer->GetCommandClass() == Wire::CommandClass &&
           answer->GetCommandType() == Wire::RemoteAssignmentType && ReadU32(*answer, Wire::ParamStep) == step;
}

// Overwrites the characters before clearing, because clear alone only sets the length and may
// leave the text in memory. The wipe counts elements, not bytes, so size() is right for wide
// characters.
void WipeText(std::wstring& text)
{
    if (!text.empty())
        CryptoPP::SecureWipeBuffer(&text[0], text.size());
    text.clear();
}

// The reference is const, but the bytes behind the tuple's pointer are still overwritten. An empty
// tuple or a null buffer is skipped.
void WipeBytes(const qxhelper::ByteArrayTuple& bytes)
{
    if (std::get<0>(bytes) != 0 && std::get<1>(bytes))
        CryptoPP::SecureWipeBuffer(std::get<1>(bytes).get(), static_cast<std::size_t>(std::get<0>(bytes)));
}
} // namespace

AssignRemoteManagedDeviceCommand::AssignRemoteManagedDeviceCommand(
    const boost::shared_ptr<Dependency::PListDependency>& dependency, std::uint32_t computerId,
    std::uint32_t deviceClientId, const std::wstring& password, const boost::shared_ptr<Completion>& completion)
    : m_dependency(dependency), m_computerId(computerId), m_deviceClientId(deviceClientId), m_password(password),
      m_completion(completion)
{
}

// Catches the case in which the command is destroyed without Start having run; after a wipe the
// text is already empty and this does nothing.
AssignRemoteManagedDeviceCommand::~AssignRemoteManagedDeviceCommand() { WipeText(m_password); }

// The exchange returns the old value, so of several threads arriving together just one sees false
// and wins. Without a completion the flag is left untouched and the result is false.
bool AssignRemoteManagedDeviceCommand::Claim() { return m_completion && !m_finished.exchange(true); }

// Common end of the failure paths. It may be called after an outcome was already given: Claim then
// fails and the completion is not called again.
void AssignRemoteManagedDeviceCommand::Fail(const qxguibackend::ErrorCode& error)
{
    // The exchange is over: the password state goes with it.
    m_srp.reset();
    if (Claim())
        m_completion->OnError(error);
}

void AssignRemoteManagedDeviceCommand::Start()
{
    if (!m_completion)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AssignRemoteManagedDeviceCommand::Start: Failed due to missing callback");
        WipeText(m_password);
        return;
    }
    // Tested before the other parameters, so an empty password is reported as wrong password (code
    // 10, text 2868) even if an id is missing as well.
    if (m_password.empty())
    {
        OnServerError(kWrongPassword);
        return;
    }
    if (!m_dependency || m_computerId == 0 || m_deviceClientId == 0)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AssignRemoteManagedDeviceCommand::Start: Failed due to missing parameter");
        WipeText(m_password);
        Fail(qxguibackend::ErrorCode(4, qxguibackend::ErrorCode::CategoryBackend, L""));
        return;
    }

    qxhelper::ByteArrayTuple publicValue;
    try
    {
        // The SRP state has to be built before the wipe, since it is made from this text. If the
        // constructor throws, the wipe below is skipped, which is why the catch block wipes too.
        m_srp.reset(new qxencrypt::SRP(m_password, qxhelper::ByteArrayTuple()));
        // The SRP state keeps its own copy (and wipes it); this one is done.
        WipeText(m_password);
        publicValue = m_srp->CreatePublicValue();
    }
    catch (const std::exception& e)
    {
        WipeText(m_password);
        qxhelper::LogException(L"AssignRemoteManagedDeviceCommand::Start: key exchange could not start", e);
        Fail(qxguibackend::ErrorCode(1, qxguibackend::ErrorCode::CategoryBackend,
                                     qxhelper::GetLocalizedText(kKeyExchangeFailedText)));
        return;
    }

    qxhelper::BCommand request(Wire::RemoteAssignmentType, Wire::CommandClass, nullptr);
    request.AddParamValue(Wire::ParamStep, Wire::RequestStep);
    request.AddParamByteArray(Wire::ParamPublicValue, publicValue);
    const boost::shared_ptr<AssignRemoteManagedDeviceCommand> self = shared_from_this();
    const auto sender = m_dependency->GetCommandSender();
    // One of the two handlers continues the exchange: an answer goes to HandleChallenge, a
    // transport error to OnNetworkError. Both hold self, which keeps the command alive between the
    // steps.
    if (!sender ||
        !sender->SendSessionBuddyCommand(
            request, m_deviceClientId, [self](const qxhelper::BCommandPtr& answer) { self->HandleChallenge(answer); },
            [self](const boost::system::error_code& error) { self->OnNetworkError(error); }))
    {
        // A refused send runs none of the handlers.
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"AssignRemoteManagedDeviceCommand::Start: request not sent");
        Fail(SendRefusedError());
    }
}

// Sorts the device's first reply. An error step ends with the device's own code, a challenge leads
// to the proof, and anything else, a null answer included, is treated as internal server error 7.
void AssignRemoteManagedDeviceCommand::HandleChallenge(const boost::shared_ptr<const qxhelper::BCommand>& answer)
{
    // An outcome has already been given, so a late answer must not carry the exchange any further.
    if (m_finished)
        return;
    if (IsStep(answer, Wire::ErrorStep))
    {
        OnServerError(ReadU32(*answer, Wire::ParamErrorCode));
        return;
    }
    if (!IsStep(answer, Wire::ChallengeStep))
    {
        OnNetworkError(qxhelper::DeviceManagement::make_error_code(static_cast<int>(kInternalServerError)));
        return;
    }
    // False means that nothing was sent and no outcome was given yet, so it has to be reported
    // here.
    if (!SendProof(answer))
        Fail(qxguibackend::ErrorCode(1, qxguibackend::ErrorCode::CategoryBackend,
                                     qxhelper::GetLocalizedText(kKeyExchangeFailedText)));
}

bool AssignRemoteManagedDeviceCommand::SendProof(const boost::shared_ptr<const qxhelper::BCommand>& challenge)
{
    const auto sessionData = m_dependency->GetAccountSessionData();
    const auto encryption = sessionData ? m_dependency->GetBuddyDataEncryption() : nullptr;
    const auto sender = m_dependency->GetCommandSender();
    // The SRP state is empty once a proof has been built, so a further challenge stops here
    // instead of producing a second proof.
    if (!sessionData || !encryption || !sender || !m_srp)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AssignRemoteManagedDeviceCommand::SendProof: no session or no account key");
        return false;
    }

    qxhelper::ByteArrayTuple sessionKey;
    qxhelper::ByteArrayTuple publicKey;
    try
    {
        const auto accountKey = encryption->GetAccountKey();
        if (accountKey)
            publicKey = accountKey->ExportPublicKey();
        // Zero length stands for a missing account key as well as for one that exports nothing.
        // Without the public key the device would have nothing to enter for the account, so the
        // exchange stops before the session key is computed.
        if (std::get<0>(publicKey) == 0)
        {
            qxhelper::LogAtLevel(qxhelper::LogLevelError,
                                 L"AssignRemoteManagedDeviceCommand::SendProof: no account key");
            return false;
        }
        // Combines the device's public value, salt and user name with the password state and fills
        // sessionKey, which later goes into the proof parameter.
        if (!m_srp->CreateSessionKey(challenge->GetParam(Wire::ParamPublicValue), challenge->GetParam(Wire::ParamSalt),
                                     challenge->GetParamString(Wire::ParamUserName).second, sessionKey))
        {
            qxhelper::LogAtLevel(qxhelper::LogLevelError,
                                 L"AssignRemoteManagedDeviceCommand::SendProof: the server's value is unusable");
            return false;
        }
    }
    catch (const std::exception& e)
    {
        // The texts of these errors name the check that failed, never a value.
        qxhelper::LogException(L"AssignRemoteManagedDeviceCommand::SendProof: key exchange failed", e);
        return false;
    }
    // The password is needed no longer.
    m_srp.reset();

    qxhelper::BCommand proof(Wire::RemoteAssignmentType, Wire::CommandClass, nullptr);
    proof.AddParamValue(Wire::ParamStep, Wire::ProofStep);
    proof.AddParamValue(Wire::ParamProofAccountId, sessionData->GetAccountId());
    proof.AddParamValue(Wire::ParamProofComputerId, m_computerId);
    proof.AddParamByteArray(Wire::ParamProofPublicKey, publicKey);
    // A copy in the command; ours is wiped right away.
    proof.AddParam(Wire::ParamProof, std::get<1>(sessionKey).get(), std::get<0>(sessionKey));
    // Has to follow the line above, because the command copies the bytes from this buffer.
    WipeBytes(sessionKey);

    const boost::shared_ptr<AssignRemoteManagedDeviceCommand> self = shared_from_this();
    if (!sender->SendSessionBuddyCommand(
            proof, m_deviceClientId, [self](const qxhelper::BCommandPtr& answer) { self->HandleConfirmation(answer); },
            [self](const boost::system::error_code& error) { self->OnNetworkError(error); }))
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"AssignRemoteManagedDeviceCommand::SendProof: proof not sent");
        // Reports the refused send itself and then returns true, so that HandleChallenge does not
        // add the key exchange error on top.
        Fail(SendRefusedError());
    }
    return true;
}

// Reads the verdict on the proof. A reply that is neither success nor error, such as a repeated
// challenge, ends as internal server error 7 with text 2867.
void AssignRemoteManagedDeviceCommand::HandleConfirmation(const boost::shared_ptr<const qxhelper::BCommand>& answer)
{
    if (m_finished)
        return;
    if (IsStep(answer, Wire::SuccessStep))
    {
        // Success has to win the claim as well, since an error handler on another thread may have
        // reported first.
        if (Claim())
            m_completion->OnResult(qxguibackend::Success{});
        return;
    }
    if (IsStep(answer, Wire::ErrorStep))
    {
        OnServerError(ReadU32(*answer, Wire::ParamErrorCode));
        return;
    }
    OnServerError(kInternalServerError);
}

// Takes transport errors and also the unexpected first reply from HandleChallenge. The early
// return keeps late errors out of the log as well.
void AssignRemoteManagedDeviceCommand::OnNetworkError(const boost::system::error_code& error)
{
    if (m_finished)
        return;
    qxhelper::LogAtLevel(qxhelper::LogLevelError, L"AssignRemoteManagedDeviceCommand::OnNetworkError: %1%",
                         error.value());
    Fail(ToErrorCode(error));
}

void AssignRemoteManagedDeviceCommand::OnServerError(std::uint32_t code)
{
    if (m_finished)
        return;
    qxhelper::LogAtLevel(qxhelper::LogLevelError, L"AssignRemoteManagedDeviceCommand::OnServerError: %1%", code);
    // The code goes to the caller unchanged as the error id, and only the text falls back: 99
    // would arrive as id 99 with text 2871.
    Fail(qxguibackend::ErrorCode(static_cast<std::int32_t>(code), qxguibackend::ErrorCode::CategoryDeviceManagement,
                                 qxhelper::GetLocalizedText(ServerErrorText(code))));
}

} // namespace Detail
} // namespace qxpartnerlist

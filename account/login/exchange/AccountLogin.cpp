/*
 * Logs an account in with SRP as a chain of commands, where the step number in each answer picks
 * the next move. Start posts the first step, which sends a public value; the challenge that comes
 * back yields the session secret, a second command carries it, and the server then either finishes
 * or first asks for a two-factor code. The SRP object, session id, session secret and the choice
 * between token and password live in members because later steps need what earlier ones produced.
 * Success, abort, error and timeout all pass through Finish(), which lets only the first of them
 * reach a callback. Waiting requests hold the login weakly, so its owner must keep it alive until
 * an outcome arrives.
 */
#include "account/login/exchange/AccountLogin.h"

#include <exception>
#include <utility>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/handlers/MasterErrorTextTable.h"
#include "account/login/credentials/LoginKey.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/SRP.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/CrashDump.h"
#include "foundation/system/SecretMemory.h"
#include "foundation/text/TextConversion.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{

using namespace AccountWire::Login;

constexpr std::int32_t TextLanguage = 2052;
constexpr std::int32_t TextNoAnswer = 2099;
constexpr std::int32_t TextServerName = 769;
constexpr std::int32_t TextServerUnavailable = 770;

using AccountErrors::Backend;
using AccountErrors::Master;

// A u32 parameter counts only when it is exactly four bytes long.
std::uint32_t ReadU32(const qxhelper::BCommand& command, std::uint8_t id)
{
    // A parameter of any other length reads as 0, and HandleLoginFinished refuses an id of 0.
    const auto value = command.GetParamValue<std::uint32_t>(id);
    return value.first == sizeof(std::uint32_t) ? value.second : 0;
}

bool HasBytes(const qxhelper::ByteArrayTuple& bytes) { return std::get<0>(bytes) != 0 && std::get<1>(bytes); }

// Fills the one placeholder of a localized format text; a text that takes
// another number of arguments is used as far as it goes instead of throwing.
std::wstring FormatText(std::int32_t textId, const std::wstring& argument)
{
    // A text without a placeholder, for example, comes back unchanged and the argument is dropped.
    boost::wformat format(qxhelper::GetLocalizedText(textId));
    format.exceptions(boost::io::no_error_bits);
    return (format % argument).str();
}

} // namespace

// Only stores its arguments. Work begins in Start because shared_from_this() cannot be used before
// a shared pointer owns the object.
AccountLogin::AccountLogin(std::shared_ptr<ISender> sender,
                           boost::shared_ptr<qxclientbase::IDispatcher> challengeDispatcher,
                           boost::shared_ptr<qxclientbase::IDispatcher> stepDispatcher,
                           std::shared_ptr<LoginKey> loginKey, std::int32_t onlineState, std::uint32_t clientValue,
                           std::uint32_t deviceMarrockId, std::uint32_t capabilities1, std::uint32_t capabilities2,
                           std::shared_ptr<Account::ILoginStatistics> statistics, bool clientFlag)
    : m_sender(std::move(sender)), m_challengeDispatcher(std::move(challengeDispatcher)),
      m_stepDispatcher(std::move(stepDispatcher)), m_loginKey(std::move(loginKey)), m_onlineState(onlineState),
      m_clientValue(clientValue), m_deviceMarrockId(deviceMarrockId), m_capabilities1(capabilities1),
      m_capabilities2(capabilities2), m_statistics(std::move(statistics)), m_clientFlag(clientFlag)
{
}

// The session secret is shared with the session that the result callback
// builds, so it is that session's to wipe, not this object's.
AccountLogin::~AccountLogin() = default;

// The callbacks are stored before anything is posted, since the first step may already fail on
// another thread and Error() reads them. The posted closure holds a strong reference, so the
// object lives at least until the first step has run.
void AccountLogin::Start(ResultCallback onResult, ErrorCallback onError)
{
    qxhelper::LogMessage(L"AccountLogin::Start: Trying account authentication", qxhelper::LogLevelInfo);
    m_onResult = std::move(onResult);
    m_onError = std::move(onError);
    auto self = shared_from_this();
    if (!m_stepDispatcher)
    {
        // Without the step dispatcher nothing would ever run: fail at once.
        Error(AccountErrors::Make(Backend::PreconditionFailed));
        return;
    }
    m_stepDispatcher->Post([self] { self->SendFirstStep(); });
}

// True from the arrival of a two-factor challenge until its first answer is taken up on the step
// dispatcher, or until a timeout.
bool AccountLogin::IsTfaPending() const { return m_tfaPending.load(); }

// Called through the responder on the challenge dispatcher; posting moves the work back to the
// step dispatcher. The code is ignored when abort is set.
void AccountLogin::RespondToTfaChallenge(std::int32_t code, bool abort)
{
    auto self = shared_from_this();
    m_stepDispatcher->Post([self, code, abort] { self->SendTfaAnswer(code, abort); });
}

// Holds the parameters common to all steps. The step number is not among them, so each caller has
// to add its own, or the server cannot tell which step it got.
qxhelper::BCommandPtr AccountLogin::MakeBaseCommand() const
{
    auto command = boost::make_shared<qxhelper::BCommand>(LoginCommandType);
    command->SetCommandClass(AccountWire::AccountClass);
    command->AddParamValue(ParamDeviceId, m_deviceMarrockId);
    command->AddParamValue(ParamCapabilities1, m_capabilities1);
    command->AddParamValue(ParamCapabilities2, m_capabilities2);
    command->AddParamString(ParamLanguage, qxhelper::GetLocalizedText(TextLanguage));
    command->AddParamValue(ParamAlwaysOne, std::uint8_t(1));
    command->AddParamValue(ParamVariant, std::uint8_t(0));
    command->AddParamValue(ParamClientFlag, std::uint8_t(m_clientFlag ? 1 : 0));
    command->SetParam249(AccountWire::LoginParam249);
    return command;
}

// Checks the input, picks the secret and sends the SRP public value. Every early return goes
// through Error(), so the caller hears of each refusal.
void AccountLogin::SendFirstStep()
{
    // The online state is first sent with the proof, but 0 is refused here, before any traffic.
    if (!m_sender || !m_loginKey || m_onlineState == 0)
    {
        Error(AccountErrors::Make(Backend::PreconditionFailed));
        return;
    }
    if (m_deviceMarrockId == 0)
    {
        qxhelper::LogMessage(L"AccountLogin::Start: AccountMarrock ID is 0", qxhelper::LogLevelCritical);
        Error(AccountErrors::Make(Backend::InternalFailure));
        return;
    }

    // The password stays in memory that no core file holds.
    qxhelper::SecretWString secret;
    // A valid token wins over a password. The choice is remembered in m_usesToken because the
    // proof step must name the same token and InitEncryptionHandler must use the same secret.
    const Account::LoginToken token = m_loginKey->GetLoginToken();
    if (token.IsValid())
    {
        secret = qxhelper::MakeSecretString<wchar_t>(token.TokenText);
        m_usesToken = true;
        // Undoes the signed storage of the id: a TokenId of -1 is sent as 4294967295.
        m_tokenId = static_cast<std::uint32_t>(token.TokenId);
    }
    else if (m_loginKey->HasPasswordCredentials())
    {
        secret = m_loginKey->GetPassword();
    }
    else
    {
        Error(AccountErrors::Make(Backend::IncompleteInput));
        return;
    }

    const std::wstring loginName = m_loginKey->GetLoginName();
    const std::uint32_t accountId = m_loginKey->GetAccountId();
    // A longer name is refused rather than cut, as a cut name could belong to another account. A
    // name of exactly the maximum length passes.
    if (loginName.size() > MaxLoginNameLength)
    {
        Error(AccountErrors::Make(Backend::PreconditionFailed));
        return;
    }
    if (loginName.empty() && accountId == 0)
    {
        Error(AccountErrors::Make(Backend::IncompleteInput));
        return;
    }

    qxhelper::BCommandPtr command = MakeBaseCommand();
    command->AddParamValue(ParamStep, StepStart);
    // The name takes precedence when both are known. The account id then comes back with the
    // challenge, where the key calculation needs it.
    if (!loginName.empty())
        command->AddParamString(ParamLoginName, loginName);
    else
        command->AddParamValue(ParamAccountId, accountId);
    if (m_usesToken)
        command->AddParamValue(ParamTokenId, m_tokenId);

    try
    {
        // The password and the session key that follows must not reach a
        // crash dump, whichever way the password came.
        qxhelper::SetCrashDumpHoldsSecrets();
        // The salt is still unknown and arrives with the challenge. The object is kept as a member
        // because the session key has to be computed from the same private value that belongs to
        // the public value sent here; a new object would give a key the server does not share.
        m_srp = std::make_shared<qxencrypt::SRP>(secret, qxhelper::ByteArrayTuple());
        command->AddParamByteArray(ParamPublicValue, m_srp->CreatePublicValue());
    }
    catch (const std::exception& e)
    {
        qxhelper::LogMessage(L"AccountLogin::Start: encryption error " + qxstd::FromUtf8(e.what()),
                             qxhelper::LogLevelError);
        Error(AccountErrors::Make(Backend::InternalFailure));
        return;
    }

    // Fetched now but sent only with the proof, after the challenge.
    m_ssoData = m_loginKey->GetLoginValue();
    SendStep(*command);
}

// Sends one step and routes its three possible endings back into the login. The handlers hold a
// weak pointer, so once the owner has let go of the login a late answer is ignored and no callback
// runs.
void AccountLogin::SendStep(qxhelper::BCommand& command)
{
    std::weak_ptr<AccountLogin> weak = shared_from_this();
    const bool sent = m_sender->SendCommand(
        command,
        [weak](const qxhelper::BCommandPtr& answer, const std::wstring&)
        {
            if (auto self = weak.lock())
                self->HandleResponse(answer);
        },
        [weak](const qxhelper::BCommandPtr& answer, const ErrorCode& error)
        {
            if (auto self = weak.lock())
                self->OnResponseError(answer, error);
        },
        [weak](std::uint8_t)
        {
            if (auto self = weak.lock())
                self->OnTimeout();
        });
    // A command that was not accepted is reported here, as no answer is to be expected for it.
    if (!sent)
        Error(AccountErrors::Make(Backend::NotSent));
}

void AccountLogin::HandleResponse(const qxhelper::BCommandPtr& answer)
{
    if (!answer)
    {
        Error(AccountErrors::Make(Backend::InternalFailure));
        return;
    }
    const auto step = answer->GetParamValue<std::uint8_t>(ParamStep);
    // The step counts only when it is exactly one byte long; any other length is replaced by 0.
    switch (step.first == 1 ? step.second : 0)
    {
    // The server answers the first step with the same number, so here the constant marks the
    // challenge.
    case StepStart:
        HandleChallenge(answer);
        break;
    case AnswerTfaRequired:
        HandleTfaChallenge(answer);
        break;
    case AnswerFinished:
        HandleLoginFinished(answer);
        break;
    default:
        Error(AccountErrors::Make(Backend::InternalFailure));
        break;
    }
}

// Derives the session key from the server's public value and salt, then sends the second command.
// It relies on SendFirstStep having left m_srp in place.
void AccountLogin::HandleChallenge(const qxhelper::BCommandPtr& answer)
{
    const std::uint32_t accountId = ReadU32(*answer, ParamAccountId);
    m_sessionId = ReadU32(*answer, ParamSessionId);
    const qxhelper::ByteArrayTuple serverValue = answer->GetParam(ParamPublicValue);
    const qxhelper::ByteArrayTuple salt = answer->GetParam(ParamSalt);
    qxhelper::LogMessage(L"AccountLogin::HandleChallenge: Try V2Login", qxhelper::LogLevelInfo);

    qxhelper::ByteArrayTuple key;
    try
    {
        // The SRP identity is the account id in decimal, not the login name: account 1234 uses
        // "1234". It must match the identity LoginSecretCreator puts into a verifier, or the two
        // sides compute different keys. A null m_srp, a false return and an exception all end the
        // login.
        if (!m_srp || !m_srp->CreateSessionKey(serverValue, salt, std::to_wstring(accountId), key))
        {
            Error(AccountErrors::Make(Backend::InternalFailure));
            return;
        }
    }
    catch (const std::exception& e)
    {
        qxhelper::LogMessage(L"AccountLogin::HandleChallenge: encryption error " + qxstd::FromUtf8(e.what()),
                             qxhelper::LogLevelError);
        Error(AccountErrors::Make(Backend::InternalFailure));
        return;
    }
    // Set only after the key was made. The two-factor step sends it again, and the result callback
    // receives it.
    m_sessionSecret = key;

    qxhelper::BCommandPtr command = MakeBaseCommand();
    if (m_usesToken)
        command->AddParamValue(ParamTokenId, m_tokenId);
    command->AddParamValue(ParamOnlineState, m_onlineState);
    command->AddParamValue(ParamStep, StepProof);
    command->AddParamByteArray(ParamSessionSecret, m_sessionSecret);
    command->AddParamValue(ParamSessionId, m_sessionId);
    command->AddParamValue(ParamClientValue, m_clientValue);
    if (m_ssoData)
        command->AddParamByteArray(ParamSsoData, *m_ssoData);
    // Counted before sending, so a request that then fails to go out is included.
    NoteRequest();
    SendStep(*command);
}

void AccountLogin::HandleTfaChallenge(const qxhelper::BCommandPtr&)
{
    // Raised before the callback is posted, because SendTfaAnswer drops any answer that finds the
    // flag down. If the server asks again after a code, this raises it anew and the user is asked
    // once more.
    m_tfaPending = true;
    qxhelper::LogMessage(L"AccountLogin::HandleTfaChallenge: trying TFA Code", qxhelper::LogLevelInfo);
    Account::ILoginKey::TwoFactorCallback callback = m_loginKey->GetTwoFactorCallback();
    if (!callback || !m_challengeDispatcher)
    {
        qxhelper::LogMessage(L"AccountLogin::HandleTfaChallenge() No tfaChallangeCB set", qxhelper::LogLevelError);
        m_tfaPending = false;
        Error(AccountErrors::Make(Backend::InternalFailure));
        return;
    }
    // The responder handed to the callback may be kept as long as its holder likes: it does not
    // keep the login alive, and calling it afterwards has no effect.
    std::weak_ptr<AccountLogin> weak = shared_from_this();
    m_challengeDispatcher->Post(
        [callback, weak]
        {
            callback(
                [weak](std::int32_t code, bool abort)
                {
                    if (auto self = weak.lock())
                        self->RespondToTfaChallenge(code, abort);
                });
        });
}

void AccountLogin::SendTfaAnswer(std::int32_t code, bool abort)
{
    // Only the first answer to one challenge counts; a second call of the
    // responder would send a code nobody asked for.
    if (!m_tfaPending.exchange(false))
        return;
    if (abort)
    {
        // An abort is delivered as a result, not an error: session id 0, an empty secret, no
        // encryption and no answer. Receivers must test the session id first; a completed login
        // never reports 0, since HandleLoginFinished refuses it.
        if (Finish() && m_onResult)
            m_onResult(0, qxhelper::ByteArrayTuple(), nullptr, qxhelper::BCommandPtr());
        return;
    }
    qxhelper::BCommandPtr command = MakeBaseCommand();
    command->AddParamValue(ParamOnlineState, m_onlineState);
    command->AddParamValue(ParamStep, StepTfaCode);
    command->AddParamByteArray(ParamSessionSecret, m_sessionSecret);
    // The command repeats the session id and secret of the proof step but carries neither the
    // token id nor the single sign-on data.
    command->AddParamValue(ParamTfaCode, code);
    command->AddParamValue(ParamSessionId, m_sessionId);
    command->AddParamValue(ParamClientValue, m_clientValue);
    NoteRequest();
    SendStep(*command);
}

// The final answer brings its own session id, which replaces the one from the challenge.
void AccountLogin::HandleLoginFinished(const qxhelper::BCommandPtr& answer)
{
    const std::uint32_t accountId = ReadU32(*answer, ParamAccountId);
    m_sessionId = ReadU32(*answer, ParamSessionId);
    if (accountId == 0 || m_sessionId == 0)
    {
        qxhelper::LogMessage(L"AccountLogin::HandleLoginFinished: missing account data", qxhelper::LogLevelError);
        Error(AccountErrors::Make(Backend::IncompleteAnswer));
        return;
    }
    // Has to come before the callback, which is given m_encryption. A failure in there does not
    // fail the login: the callback then gets a null encryption and must be ready for it.
    InitEncryptionHandler(answer->GetParam(ParamKeyBlob));
    qxhelper::LogMessage(L"AccountLogin::HandleLoginFinished: Authentication successful", qxhelper::LogLevelInfo);
    if (Finish() && m_onResult)
        m_onResult(m_sessionId, m_sessionSecret, m_encryption, answer);
}

void AccountLogin::InitEncryptionHandler(const qxhelper::ByteArrayTuple& keyBlob)
{
    if (!HasBytes(keyBlob))
    {
        qxhelper::LogFormat(boost::wformat(L"%1%: missing secret key") % L"InitEncryptionHandler",
                            qxhelper::LogLevelError);
        return;
    }
    try
    {
        // The encryption takes a plain string; this copy is wiped as it goes.
        std::wstring secret;
        // The first step's copy of the secret is gone, so it is read again from the login key,
        // from the same source that m_usesToken recorded.
        if (m_usesToken)
            secret = m_loginKey->GetLoginToken().TokenText;
        else
            secret.assign(m_loginKey->GetPassword());
        auto encryption = std::make_shared<qxencrypt::BuddyDataEncryption>(secret);
        qxhelper::WipeString(secret);
        encryption->ImportAccountKey(keyBlob);
        // Assigned only after the import succeeded, so an encryption without its account key is
        // never passed on.
        m_encryption = encryption;
    }
    catch (const std::exception& e)
    {
        qxhelper::LogMessage(L"AccountLogin::InitEncryptionHandler: " + qxstd::FromUtf8(e.what()),
                             qxhelper::LogLevelError);
    }
}

// Takes the error by value because its message may be rewritten. Whatever the code, the login ends
// in Error() with the id and category unchanged.
void AccountLogin::OnResponseError(const qxhelper::BCommandPtr& answer, ErrorCode error)
{
    if (error.GetCategory() == ErrorCode::CategoryMaster)
    {
        // The server codes whose message the login rewrites or keeps without
        // a log line.
        switch (static_cast<Master>(error.GetId()))
        {
        case Master::RefusedLogin:
        case Master::RefusedRequest:
        {
            // Stays empty when the answer or its text is missing; the message is then formatted
            // with a blank in place of the server's text.
            std::wstring argument;
            if (answer)
            {
                const auto text = answer->GetParamString(ParamResultText);
                if (text.first != 0)
                    argument = text.second;
            }
            error.SetMessage(FormatText(MasterErrorTextTable::GetTextId(error.GetId()), argument));
            break;
        }
        case Master::Unavailable:
            error.SetMessage(FormatText(TextServerUnavailable, qxhelper::GetLocalizedText(TextServerName)));
            break;
        // These codes keep the message they came with and skip the critical log line below.
        case Master::Code24:
        case Master::Code60:
        case Master::CredentialsRevoked:
        case Master::WrongCredentials:
        case Master::Code90:
            break;
        default:
            qxhelper::LogMessage(L"AccountLogin::OnResponseError: Unexpected error code", qxhelper::LogLevelCritical);
            break;
        }
    }
    else
    {
        qxhelper::LogMessage(L"AccountLogin::OnResponseError: Unexpected error category", qxhelper::LogLevelCritical);
    }
    Error(error);
}

void AccountLogin::OnTimeout()
{
    qxhelper::LogMessage(L"AccountLogin::OnTimeout: no master response", qxhelper::LogLevelError);
    // Lowered so that a two-factor answer given after the timeout is dropped instead of being
    // sent.
    m_tfaPending = false;
    if (Finish() && m_onError)
        m_onError(AccountErrors::Make(Backend::NoAnswer, qxhelper::GetLocalizedText(TextNoAnswer)));
}

// Writes the log line on each call, while the callback runs only if nothing else has ended the
// login before.
void AccountLogin::Error(const ErrorCode& error)
{
    qxhelper::LogFormat(boost::wformat(L"AccountLogin::Error: Authentication failed with error %1% of category %2%") %
                            error.GetId() % error.GetCategory(),
                        qxhelper::LogLevelError);
    if (Finish() && m_onError)
        m_onError(error);
}

void AccountLogin::NoteRequest()
{
    // Steps 2 and 6 are the requests the login itself adds to a measurement.
    if (m_statistics)
        m_statistics->LoginRequested();
}

// Returns true to the first caller only, since exchange hands back the old value: false the first
// time, true from then on. As one atomic step it also settles a timeout racing an answer. Callers
// ask it before testing their callback, so the login counts as ended even when no callback was
// given.
bool AccountLogin::Finish() { return !m_finished.exchange(true); }

} // namespace Detail
} // namespace qxguibackend

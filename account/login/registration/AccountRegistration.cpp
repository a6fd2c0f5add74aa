/*
 * Registers a new account in two commands: the first carries the name, the email and freshly made
 * key material, the second the password verifier for the account id that the first one's answer
 * brings. The inputs are members, written on the dispatcher, while all that belongs to one run
 * sits in an Attempt that the handlers pass along. Control goes from RegisterAccount through
 * CreateAccount, RequestSetPassword and SetPassword to OnRegistrationFinished, or leaves early
 * through OnError or Fail. Statistics are submitted when the create answer arrives and for errors
 * that come through OnError.
 */
#include "account/login/registration/AccountRegistration.h"

#include <algorithm>
#include <cwctype>
#include <exception>
#include <string>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/login/credentials/LoginSecretCreator.h"
#include "account/session/Sender.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/CEncryptionError.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/statistics/ClientStatisticsEvent.h"
#include "foundation/statistics/StatisticsSubmission.h"
#include "foundation/system/CompiledValues.h"
#include "ipc/link/IInterProcessBase.h"
#include "settings/core/ISettings.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{

using namespace AccountWire::Registration;

constexpr std::int32_t TextIdLanguageNote = 788;
constexpr std::int32_t TextIdLanguage = 2052;

using AccountErrors::Backend;

const qxclientbase::ClientStatisticsEvent& AccountCreationEvent()
{
    // Built at the first call rather than at program start, and the same object from then on.
    static const qxclientbase::ClientStatisticsEvent event("GUIB", "ACC", "CREATE");
    return event;
}

// The raw 16 bytes, not the printed form with hyphens; the string may hold zero bytes.
std::string UuidBytes(const boost::uuids::uuid& id) { return std::string(id.begin(), id.end()); }

// 1 selects the master key of the test servers.
std::uint8_t MasterKeyIndex(const std::shared_ptr<qxhelper::ISettings>& settings)
{
    // Settings that are already gone count as the flag being off, which gives 0.
    return settings && settings->GetBool(L"UseTestMasterKeys") ? 1 : 0;
}

} // namespace

// What one registration run carries from step to step. Each handler holds it by shared pointer, so
// a second run can start with its own state while the first still waits for an answer; the stored
// inputs and m_event are shared by all runs.
struct AccountRegistration::Attempt
{
    OperationPtr operation;
    std::shared_ptr<Sender> sender;
    qxhelper::IBuddy::AccountCreatedFrom createdFrom{};
    bool flag = false;
    // The password the key material was made from: the verifier must match
    // it even when a later attempt or an earlier one's end has changed the
    // stored inputs meanwhile.
    std::wstring password;
    // The creation source and the flag go with the attempt's first report only.
    bool sourceReported = false;
};

AccountRegistration::AccountRegistration(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                         std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                                         std::weak_ptr<qxhelper::ISettings> settings,
                                         std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
    : m_dispatcher(std::move(dispatcher)), m_ipc(std::move(ipc)), m_settings(std::move(settings)),
      m_timers(std::move(timers))
{
}

// Shuts down the sender of the latest attempt, the only one the member keeps.
AccountRegistration::~AccountRegistration()
{
    if (m_sender)
        m_sender->Shutdown();
}

// ---------------------------------------------------------------- validation

bool AccountRegistration::IsUserNameValid(const std::wstring& userName)
{
    // One letter anywhere is enough: "7b" passes, "123" and the empty string do not.
    return std::any_of(userName.begin(), userName.end(), [](wchar_t c) { return std::iswalpha(c) != 0; });
}

bool AccountRegistration::IsEmailValid(const std::wstring& email)
{
    const std::size_t at = email.find(L'@');
    const std::size_t dot = email.rfind(L'.');
    const std::size_t n = email.size();
    // Must come before the comparison below, since npos is the largest value of its type and not a
    // position.
    if (at == std::wstring::npos || dot == std::wstring::npos)
        return false;
    // One character before the at sign, four after it, one between it and
    // the last full stop, two after that.
    return at >= 1 && at < n - 4 && dot < n - 2 && dot > at + 1;
}

// Asks for six characters from at least two of four kinds: upper case, lower case, digit, and
// anything that is neither letter nor digit. "abcdef" has one kind and fails; "abcde1" has two and
// passes.
bool AccountRegistration::IsPasswordValid(const std::wstring& password)
{
    if (password.size() < 6)
        return false;
    bool upper = false;
    bool lower = false;
    bool other = false;
    bool digit = false;
    for (const wchar_t c : password)
    {
        // The kinds are tested separately, since a letter without case, as many scripts have, is
        // alphanumeric and so counts for none of them.
        upper = upper || std::iswupper(c) != 0;
        lower = lower || std::iswlower(c) != 0;
        digit = digit || std::iswdigit(c) != 0;
        other = other || std::iswalnum(c) == 0;
    }
    return int(upper) + int(lower) + int(other) + int(digit) >= 2;
}

bool AccountRegistration::SetAndValidateUserName(const std::wstring& userName)
{
    const bool valid = IsUserNameValid(userName);
    // A rejected value empties the field instead of leaving the former one, so that a registration
    // cannot go out with a name the user has since replaced. The caller gets the verdict at once,
    // while the store happens later on the dispatcher.
    PostStore(&AccountRegistration::m_userName, valid ? userName : std::wstring());
    return valid;
}

bool AccountRegistration::SetAndValidateEmail(const std::wstring& email)
{
    const bool valid = IsEmailValid(email);
    PostStore(&AccountRegistration::m_email, valid ? email : std::wstring());
    return valid;
}

bool AccountRegistration::SetAndValidatePassword(const std::wstring& password)
{
    const bool valid = IsPasswordValid(password);
    PostStore(&AccountRegistration::m_password, valid ? password : std::wstring());
    return valid;
}

// The single way in which the three setters write their fields: the member pointer picks the
// field, and the write runs on the dispatcher.
void AccountRegistration::PostStore(std::wstring AccountRegistration::*field, std::wstring value)
{
    // A strong pointer, so the object lives until the posted write has run. shared_from_this needs
    // an owner, so these methods must not be called from the constructor or on an object without a
    // shared pointer.
    const boost::shared_ptr<AccountRegistration> self = shared_from_this();
    m_dispatcher->Post([self, field, value = std::move(value)]() { (*self).*field = value; });
}

// ---------------------------------------------------------------- registering

void AccountRegistration::RegisterAccount(const std::wstring& userName, const std::wstring& email,
                                          const std::wstring& password, bool flag,
                                          qxhelper::IBuddy::AccountCreatedFrom createdFrom,
                                          const boost::shared_ptr<Completion>& completion)
{
    // Held weakly, so that the queued task does not keep the registration alive when its owner
    // lets go of it.
    const boost::weak_ptr<AccountRegistration> weak = shared_from_this();
    m_dispatcher->Post(
        [weak, userName, email, password, flag, createdFrom, completion]()
        {
            const boost::shared_ptr<AccountRegistration> self = weak.lock();
            if (!self)
            {
                // Nobody is left to register; the caller still hears of it.
                if (completion)
                    completion->OnError(AccountErrors::Make(AccountErrors::AccountState::NotNow));
                return;
            }
            // Stored in the same task that starts the attempt, so no other task on this dispatcher
            // object's queue order can slip between the three writes by way of PostStore posted
            // earlier; they replace what the setters stored.
            self->m_userName = userName;
            self->m_email = email;
            self->m_password = password;
            self->RegisterAccount(flag, createdFrom, completion);
        });
}

// Starts an attempt from the inputs already stored. They are read only when CreateAccount runs,
// not here.
void AccountRegistration::RegisterAccount(bool flag, qxhelper::IBuddy::AccountCreatedFrom createdFrom,
                                          const boost::shared_ptr<Completion>& completion)
{
    auto attempt = std::make_shared<Attempt>();
    attempt->operation = boost::make_shared<Operation>(completion, m_dispatcher);
    attempt->flag = flag;
    attempt->createdFrom = createdFrom;
    const boost::shared_ptr<AccountRegistration> self = shared_from_this();
    attempt->operation->DoAsyncWork(self, [self, attempt](const OperationPtr&) { self->CreateAccount(attempt); });
}

// First step: checks the inputs, makes the keys and sends the create command. Failures found here
// end in Fail, before any answer and without a statistics event.
void AccountRegistration::CreateAccount(const AttemptPtr& attempt)
{
    if (m_userName.empty() || m_email.empty() || m_password.empty())
    {
        Fail(attempt, AccountErrors::Make(Backend::IncompleteInput));
        return;
    }

    // Copied before the keys are made, so that both the keys and the verifier of the second
    // command come from this one value.
    attempt->password = m_password;
    attempt->sender = std::make_shared<Sender>(m_ipc, m_dispatcher, m_timers);
    // The member serves the destructor; the attempt keeps its own pointer, so a later attempt that
    // overwrites the member does not take this sender away.
    m_sender = attempt->sender;

    qxhelper::BCommand command(CreateAccountType, AccountWire::AccountClass, nullptr);
    command.AddParamString(ParamUserName, m_userName);
    command.AddParamString(ParamEmail, m_email);
    command.AddParamString(ParamLanguageNote, qxhelper::GetLocalizedText(TextIdLanguageNote));
    // An encryption error is turned into a failed attempt here, while nothing has been sent yet.
    // Other exceptions pass through.
    try
    {
        qxhelper::ByteArrayTuple publicKey;
        qxhelper::ByteArrayTuple keyForPassword;
        qxhelper::ByteArrayTuple firstDataKey;
        qxhelper::ByteArrayTuple keyForMaster;
        qxhelper::ByteArrayTuple secondDataKey;
        // One call fills all five arrays, and they must be sent together as one set; mixing in an
        // array from another call would pair keys that were not made together.
        qxencrypt::BuddyDataEncryption::CreateAccountKeys(attempt->password, MasterKeyIndex(m_settings.lock()),
                                                          publicKey, keyForPassword, firstDataKey, keyForMaster,
                                                          secondDataKey);
        command.AddParamByteArray(ParamPublicKey, publicKey);
        command.AddParamByteArray(ParamKeyForPassword, keyForPassword);
        command.AddParamByteArray(ParamFirstDataKey, firstDataKey);
        command.AddParamByteArray(ParamKeyForMaster, keyForMaster);
        command.AddParamByteArray(ParamSecondDataKey, secondDataKey);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        qxhelper::LogException(L"AccountRegistration::RegisterAccount: encryption error ", e);
        Fail(attempt, AccountErrors::Make(Backend::InternalFailure));
        return;
    }
    command.AddParamValue(ParamVersion, std::uint32_t(1));
    // Goes out as 2 when set, while the statistics event carries the same flag as a bool.
    command.AddParamValue(ParamFlag, std::uint32_t(attempt->flag ? 2 : 0));
    command.AddParamString(ParamLanguage, qxhelper::GetLocalizedText(TextIdLanguage));
    command.AddParamValue(ParamCreatedFrom, static_cast<std::uint32_t>(attempt->createdFrom));
    command.AddParamValue(ParamClientKind, std::uint32_t(3));
    command.AddParamValue(ParamFlavour28, std::uint8_t(qxhelper::IsFlavour28() ? 1 : 0));
    command.SetParam249(AccountWire::LoginParam249);
    // The create command opens a new tracking chain; the set-password command later continues the
    // one found in the answer.
    qxhelper::CommandTracking chain;
    chain.NewChain();
    command.AddBCommandHeaderWithNewTracking(chain);

    // The handlers hold the registration and the attempt, so both are still there when an answer,
    // an error or a timeout comes in.
    const boost::shared_ptr<AccountRegistration> self = shared_from_this();
    const bool sent = attempt->sender->SendCommand(
        command,
        [self, attempt](const qxhelper::BCommandPtr& answer, const std::wstring&)
        { self->RequestSetPassword(attempt, answer); },
        [self, attempt](const qxhelper::BCommandPtr&, const ErrorCode& error)
        { self->OnError(attempt, error, CreationResult::Failed); },
        [self, attempt](std::uint8_t) { self->OnError(attempt, AccountErrors::Make(Backend::NoAnswer), CreationResult::NoAnswer); });
    // The command did not go out, so the attempt is ended here instead of waiting for a handler.
    if (!sent)
        Fail(attempt, AccountErrors::Make(Backend::NotSent));
}

// Second step, on the create answer: takes out what the next command needs, reports the creation,
// and goes on to SetPassword. With a null answer the id is 0, the text empty and the tracking a
// default one.
void AccountRegistration::RequestSetPassword(const AttemptPtr& attempt, const qxhelper::BCommandPtr& answer)
{
    const std::uint32_t accountId = answer ? answer->GetParamValue<std::uint32_t>(ParamNewAccountId).second : 0;
    const std::wstring text = answer ? answer->GetParamString(ParamCreateAnswerText).second : std::wstring();
    const qxhelper::CommandTracking tracking = answer ? answer->GetTracking() : qxhelper::CommandTracking();
    // Reported now rather than at the end, because the account exists from this answer on,
    // whatever becomes of the password.
    ReportStatistics(*attempt, CreationResult::Created, accountId, &tracking);

    const boost::shared_ptr<AccountRegistration> self = shared_from_this();
    attempt->operation->DoAsyncWork(self, [self, attempt, tracking, accountId, text](const OperationPtr&)
                                    { self->SetPassword(attempt, tracking, accountId, text); });
}

void AccountRegistration::SetPassword(const AttemptPtr& attempt, const qxhelper::CommandTracking& tracking,
                                      std::uint32_t accountId, const std::wstring& text)
{
    // The verifier depends on the account id, which is known only from the create answer; this is
    // why the password needs a command of its own.
    const LoginSecretCreator secret(accountId, attempt->password);
    if (!secret.IsValid())
    {
        qxhelper::LogMessage(L"AccountRegistration::RequestSetPassword: creating password verifier failed",
                             qxhelper::LogLevelError);
        Fail(attempt, AccountErrors::Make(Backend::InternalFailure));
        return;
    }

    qxhelper::BCommand command(SetPasswordType, AccountWire::AccountClass, nullptr);
    command.AddParamByteArray(ParamVerifier, secret.GetVerifier());
    command.AddParamByteArray(ParamSalt, secret.GetSalt());
    command.AddParamValue(ParamVersion, std::uint32_t(1));
    // The text that came with the create answer is sent back as it was.
    command.AddParamString(ParamPasswordAnswerText, text);
    command.SetParam249(AccountWire::LoginParam249);
    // Continues the chain of the create answer; none when it carried none.
    command.AddBCommandHeaderWithNewTracking(tracking);

    const boost::shared_ptr<AccountRegistration> self = shared_from_this();
    // Uses the attempt's own sender again, not m_sender, which may by now belong to a later
    // attempt.
    const bool sent = attempt->sender->SendCommand(
        command, [self, attempt](const qxhelper::BCommandPtr&, const std::wstring&)
        { self->OnRegistrationFinished(attempt); },
        [self, attempt](const qxhelper::BCommandPtr&, const ErrorCode& error)
        { self->OnError(attempt, error, CreationResult::Failed); },
        [self, attempt](std::uint8_t) { self->OnError(attempt, AccountErrors::Make(Backend::NoAnswer), CreationResult::NoAnswer); });
    if (!sent)
        Fail(attempt, AccountErrors::Make(Backend::NotSent));
}

// Last step of a successful run. It submits no statistics, since the creation was reported when
// the create answer came.
void AccountRegistration::OnRegistrationFinished(const AttemptPtr& attempt)
{
    const boost::shared_ptr<AccountRegistration> self = shared_from_this();
    attempt->operation->DoAsyncWork(self,
                                    [self](const OperationPtr& operation)
                                    {
                                        // The result goes out before the inputs are emptied; a
                                        // further attempt then needs new inputs, or it ends with
                                        // IncompleteInput.
                                        operation->OnResult(true);
                                        self->ClearInputs();
                                    });
}

// Ends an attempt whose command was refused or stayed unanswered, for either of the two commands.
// Unlike Fail, it submits a statistics event and clears the stored inputs.
void AccountRegistration::OnError(const AttemptPtr& attempt, const ErrorCode& error, CreationResult result)
{
    // No account id or tracking goes along. If the create command succeeded and the password
    // command is then refused, two events result: Created with id and source, then Failed without
    // them.
    ReportStatistics(*attempt, result, boost::none, nullptr);
    const boost::shared_ptr<AccountRegistration> self = shared_from_this();
    attempt->operation->DoAsyncWork(self,
                                    [self, error](const OperationPtr& operation)
                                    {
                                        qxhelper::LogMessage(L"AccountRegistration: AccountCreate error",
                                                             qxhelper::LogLevelError);
                                        operation->OnError(error);
                                        self->ClearInputs();
                                    });
}

// Ends an attempt for a local reason with the error alone: no statistics event, and the stored
// inputs stay as they are.
void AccountRegistration::Fail(const AttemptPtr& attempt, const ErrorCode& error)
{
    attempt->operation->OnError(error);
}

void AccountRegistration::ClearInputs()
{
    m_userName.clear();
    m_email.clear();
    m_password.clear();
}

// ---------------------------------------------------------------- statistics

void AccountRegistration::ReportStatistics(Attempt& attempt, CreationResult result,
                                           const boost::optional<std::uint32_t>& accountId,
                                           const qxhelper::CommandTracking* tracking)
{
    // The event is a member that is filled anew for each report, and it relies on the Clear at the
    // end to start out empty.
    m_event.set_result(static_cast<qxstatisticsevents::AccountCreationResult>(result));
    if (!attempt.sourceReported)
    {
        // Set even when the source turns out to be unknown to the event below, so later reports of
        // this attempt leave out the kind and the flag in any case.
        attempt.sourceReported = true;
        // A creation source that the event's enumeration does not know cannot
        // be written into it.
        const auto kind = static_cast<int>(attempt.createdFrom);
        if (qxstatisticsevents::AccountCreationKind_IsValid(kind))
            m_event.set_kind(static_cast<qxstatisticsevents::AccountCreationKind>(kind));
        m_event.set_flag(attempt.flag);
    }
    // Left unset, rather than written as 0, when the caller has no id to give.
    if (accountId)
        m_event.set_account_id(*accountId);
    if (tracking != nullptr && tracking->IsSet())
    {
        auto& info = *m_event.mutable_tracking();
        info.set_tracking_id(UuidBytes(tracking->GetCurrent()));
        // A chain's first command has no parent, so the field is then left out.
        if (tracking->GetParent())
            info.set_parent_id(UuidBytes(*tracking->GetParent()));
        info.set_root_id(UuidBytes(tracking->GetRoot()));
    }
    try
    {
        *m_event.mutable_coredata() = qxhelper::CreateGenericCoreData();
        qxhelper::SubmitStatisticsEvent(AccountCreationEvent(), m_event);
    }
    catch (const std::exception& e)
    {
        // The registration goes on either way.
        qxhelper::LogException(L"AccountRegistration: the event could not be submitted: ", e);
    }
    // Reached after a failed submission too. Without it the next report, perhaps of another
    // attempt, would still carry this one's account id, source and tracking.
    m_event.Clear();
}

} // namespace Detail
} // namespace qxguibackend

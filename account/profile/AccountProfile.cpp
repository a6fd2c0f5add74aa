/*
 * Keeps a local copy of the account's profile (names, e-mail address, a byte string and a word of
 * option bits) in step with the server, and sends the user's changes to it. Values from a session
 * command and values the server has confirmed both go through SetValues to the front-end
 * dispatcher, where ApplyValues stores them, mirrors some to the settings and raises m_changed. A
 * change is compared with a snapshot on the session's dispatcher, and only what differs is sent.
 * The fields are shared between threads and guarded by m_lock, which is released before settings
 * or change handlers are called.
 */
#include "account/profile/AccountProfile.h"

#include <utility>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "account/session/ISender.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"
#include "settings/core/ISettings.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
// The display name is both read back from the settings and written to them; the option below is
// only written here, as a copy of one bit of the option word.
const wchar_t* const DisplayNameKey = L"BuddyDisplayName";
const wchar_t* const Option1Key = L"Buddy_OnlyPartnersSeeMeAndSendMessages";

// The two session states that OnSessionDataChanged acts on; it ignores all others.
constexpr std::int32_t SessionStateSuspended = 2;
constexpr std::int32_t SessionStateTerminated = 3;

// The account flag is bit 3 of parameter 202.
constexpr std::uint32_t AccountFlagBit = 0x8;

// setMeansTrue: the bit is set when the option is true; otherwise the bit
// holds the option inverted.
void ApplyOption(std::uint32_t& word, const boost::optional<bool>& option, std::uint32_t bit, bool setMeansTrue)
{
    // An option that was not given leaves its bit as it is. Example: word 0x5, bit 0x4, option
    // true and setMeansTrue false do not match, so the bit is cleared and the word becomes 0x1;
    // with the option false they match and the bit is set.
    if (!option)
        return;
    if (*option == setMeansTrue)
        word |= bit;
    else
        word &= ~bit;
}

boost::optional<std::wstring> ReadString(const qxhelper::BCommand& command, std::uint8_t id)
{
    // Tells a missing parameter (none, keep the old value) from one that is present but empty
    // (clear the value).
    if (!command.HasParam(id))
        return boost::none;
    return command.GetParamString(id).second;
}

boost::optional<std::uint32_t> ReadWord(const qxhelper::BCommand& command, std::uint8_t id)
{
    const auto value = command.GetParamValue<std::uint32_t>(id);
    // A zero in the first half of the pair is taken as a missing parameter, so that a word whose
    // value is 0 can still be told from no word.
    if (value.first == 0)
        return boost::none;
    return value.second;
}

void Post(const boost::shared_ptr<qxclientbase::IDispatcher>& dispatcher, std::function<void()> job)
{
    if (dispatcher)
        dispatcher->Post(std::move(job));
}
} // namespace

// Connecting happens here and not in the constructor because OnSessionChanged calls
// shared_from_this, which needs the shared pointer to exist. Returns null when the dispatcher or
// one of the two account functions is missing.
std::shared_ptr<AccountProfile> AccountProfile::CreateInstance(boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                                                               const AccountView& account,
                                                               std::weak_ptr<qxhelper::ISettings> settings)
{
    if (!frontend)
    {
        qxhelper::LogMessage(L"AccountProfile::CreateInstance: frontend dispatcher object", qxhelper::LogLevelCritical);
        return {};
    }
    if (!account.GetSession || !account.ConnectSessionCreated)
    {
        qxhelper::LogMessage(L"AccountProfile::CreateInstance: no account object", qxhelper::LogLevelCritical);
        return {};
    }
    std::shared_ptr<AccountProfile> profile(new AccountProfile(std::move(frontend), std::move(settings)));
    // The handler holds the profile weakly, so the connection to the account does not keep the
    // profile alive.
    const std::weak_ptr<AccountProfile> weak = profile;
    boost::signals2::connection connection = account.ConnectSessionCreated(
        [weak](const SessionPtr& session)
        {
            if (const auto self = weak.lock())
                self->OnSessionChanged(session);
        });
    {
        qxhelper::MutexLock guard(profile->m_lock);
        profile->m_session = account.GetSession();
        profile->m_accountConnection = connection;
    }
    // Asked again: a session made between the first question and the
    // connection would otherwise be missed.
    if (const auto session = account.GetSession())
        profile->OnSessionChanged(session);
    return profile;
}

AccountProfile::AccountProfile(boost::shared_ptr<qxclientbase::IDispatcher> frontend,
                               std::weak_ptr<qxhelper::ISettings> settings)
    : m_frontend(std::move(frontend)), m_settings(std::move(settings))
{
}

AccountProfile::~AccountProfile() = default;

std::wstring AccountProfile::GetDisplayName() const
{
    qxhelper::MutexLock guard(m_lock);
    // Example: with login name "a" and no display name the result is "a"; the fallback is worked
    // out on each call and not stored.
    return m_displayName.empty() ? m_loginName : m_displayName;
}

std::wstring AccountProfile::GetEmail() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_email;
}

std::string AccountProfile::GetValue114() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_value114;
}

bool AccountProfile::HasOption(std::uint32_t bit, bool setMeansTrue) const
{
    qxhelper::MutexLock guard(m_lock);
    // Reads a bit by the same rule by which ApplyOption writes it, so both must be given the same
    // setMeansTrue for an option. With a word of 0, as after Reset, options 0, 1, 6 and 8 read
    // false and the inverted options 2, 3, 4, 5 and 7 read true.
    return ((m_optionWord & bit) != 0) == setMeansTrue;
}

bool AccountProfile::GetOption0() const { return HasOption(Option0Bit, true); }
bool AccountProfile::GetOption1() const { return HasOption(Option1Bit, true); }
bool AccountProfile::GetOption2() const { return HasOption(Option2Bit, false); }
bool AccountProfile::GetOption3() const { return HasOption(Option3Bit, false); }
bool AccountProfile::GetOption4() const { return HasOption(Option4Bit, false); }
bool AccountProfile::GetOption5() const { return HasOption(Option5Bit, false); }
bool AccountProfile::GetOption6() const { return HasOption(Option6Bit, true); }
bool AccountProfile::GetOption7() const { return HasOption(Option7Bit, false); }
bool AccountProfile::GetOption8() const { return HasOption(Option8Bit, true); }

bool AccountProfile::GetAccountFlag() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_accountFlag;
}

std::wstring AccountProfile::GetLoginName() const
{
    qxhelper::MutexLock guard(m_lock);
    return m_loginName;
}

boost::signals2::connection AccountProfile::ConnectChanged(ChangedHandler handler)
{
    // Handlers are called without m_lock held, so they may use the getters.
    return m_changed.connect(std::move(handler));
}

// Takes a snapshot of the session and the current values, then leaves the comparison and the
// sending to DoChangeProfile on the session's dispatcher. The local fields do not change until the
// server has answered.
void AccountProfile::ChangeProfile(const Account::ProfileData& data, std::shared_ptr<ChangeCallback> callback)
{
    SessionPtr session;
    std::wstring displayName;
    std::wstring email;
    std::string value114;
    std::uint32_t optionWord = 0;
    {
        // One lock for all the copies, so that they belong to the same moment; DoChangeProfile
        // then works on them without locking.
        qxhelper::MutexLock guard(m_lock);
        session = m_session;
        displayName = m_displayName;
        email = m_email;
        value114 = m_value114;
        optionWord = m_optionWord;
    }
    const auto dispatcher = session ? session->GetDispatcher() : nullptr;
    if (!dispatcher)
    {
        qxhelper::LogMessage(L"AccountProfile::ChangeProfile: Session missing.", qxhelper::LogLevelError);
        // The caller is owed an outcome; the account state does not allow
        // the change.
        return OnChangeError(AccountErrors::Make(AccountErrors::AccountState::NotNow), callback);
    }
    const std::weak_ptr<AccountProfile> weak = shared_from_this();
    dispatcher->Post(
        [weak, data, callback, session, displayName, email, value114, optionWord]
        {
            if (const auto self = weak.lock())
                self->DoChangeProfile(data, callback, session, displayName, email, value114, optionWord);
        });
}

void AccountProfile::DoChangeProfile(const Account::ProfileData& data, std::shared_ptr<ChangeCallback> callback,
                                     SessionPtr session, std::wstring displayName, std::wstring email,
                                     std::string value114, std::uint32_t optionWord)
{
    // Works on a copy, so that comparing it with optionWord afterwards shows whether the options
    // changed anything. Setting an option to the value it already has leaves the two equal.
    std::uint32_t word = optionWord;
    ApplyOption(word, data.Option1, Option1Bit, true);
    ApplyOption(word, data.Option2, Option2Bit, false);
    ApplyOption(word, data.Option3, Option3Bit, false);
    ApplyOption(word, data.Option4, Option4Bit, false);
    ApplyOption(word, data.Option5, Option5Bit, false);
    ApplyOption(word, data.Option6, Option6Bit, true);
    ApplyOption(word, data.Option7, Option7Bit, false);
    ApplyOption(word, data.Option8, Option8Bit, true);
    ApplyOption(word, data.Option0, Option0Bit, true);

    qxhelper::BCommand command(AccountWire::Profile::TypeChangeProfile);
    // Goes into every change command and does not count as a change, which is why the check for an
    // empty request looks at the sent values and not at the command.
    command.AddParamValue(AccountWire::Profile::ParamFlavour28, std::uint8_t(qxversion::IsFlavour28() ? 1 : 0));
    // These remember exactly what went into the command. The answer's content is not read, so they
    // are what SetValues stores once the server has accepted the change.
    boost::optional<std::wstring> sentDisplayName;
    boost::optional<std::wstring> sentEmail;
    boost::optional<std::string> sentValue114;
    boost::optional<std::uint32_t> sentWord;
    // A field is sent only when it was given and differs. An empty text counts as a value: it is
    // sent when the current one is not empty.
    if (data.DisplayName && *data.DisplayName != displayName)
    {
        command.AddParamString(AccountWire::Profile::ParamDisplayName, *data.DisplayName);
        sentDisplayName = data.DisplayName;
    }
    if (data.Email && *data.Email != email)
    {
        command.AddParamString(AccountWire::Profile::ParamEmail, *data.Email);
        sentEmail = data.Email;
    }
    if (data.Value114 && *data.Value114 != value114)
    {
        command.AddParamByteString(AccountWire::Profile::ParamValue114, *data.Value114);
        sentValue114 = data.Value114;
    }
    // The whole word is sent, not just the changed bits, so the options the caller left out travel
    // with the values of the snapshot.
    if (word != optionWord)
    {
        command.AddParamValue(AccountWire::Profile::ParamOptionWord, word);
        sentWord = word;
    }
    // Example: a request that only sets Option1 to true while its bit is already set ends here,
    // with an error and without a command.
    if (!sentDisplayName && !sentEmail && !sentValue114 && !sentWord)
        return OnChangeError(AccountErrors::Make(AccountErrors::Backend::IncompleteInput), callback);

    const auto state = session ? session->GetSessionData() : nullptr;
    const auto sender = state ? state->GetSender() : nullptr;
    const std::weak_ptr<AccountProfile> weak = shared_from_this();
    // The three handlers hold the profile weakly, so a command waiting for its answer does not
    // keep it alive.
    auto onAnswer = [weak, sentDisplayName, sentEmail, sentValue114, sentWord, callback](const qxhelper::BCommandPtr&,
                                                                                         const std::wstring&)
    {
        if (const auto self = weak.lock())
            self->SetValues(sentDisplayName, sentEmail, sentValue114, sentWord, callback);
    };
    auto onError = [weak, callback](const qxhelper::BCommandPtr&, const ErrorCode& error)
    {
        if (const auto self = weak.lock())
            self->OnChangeError(error, callback);
    };
    auto onTimeout = [weak, callback](std::uint8_t)
    {
        if (const auto self = weak.lock())
            self->OnChangeError(AccountErrors::Make(AccountErrors::Backend::NoAnswer), callback);
    };
    // A missing session, session data or sender is reported in the same way as a send that was
    // refused.
    if (!sender || !sender->SendSessionBuddyCommand(command, onAnswer, onError, onTimeout))
        OnChangeError(AccountErrors::Make(AccountErrors::Backend::NotSent), callback);
}

void AccountProfile::OnChangeError(const ErrorCode& error, const std::shared_ptr<ChangeCallback>& callback)
{
    if (!callback)
        return;
    // The job runs later, so it takes its own copies of the callback and the error.
    Post(m_frontend, [callback, error] { callback->OnError(error); });
}

// Brings the values to the front-end dispatcher, whichever thread the command or answer came in
// on. A none value means that the field is left alone, and the callback is null when the server
// started the update.
void AccountProfile::SetValues(const boost::optional<std::wstring>& displayName,
                               const boost::optional<std::wstring>& email, const boost::optional<std::string>& value114,
                               const boost::optional<std::uint32_t>& optionWord,
                               const std::shared_ptr<ChangeCallback>& callback)
{
    const std::weak_ptr<AccountProfile> weak = shared_from_this();
    Post(m_frontend,
         [weak, displayName, email, value114, optionWord, callback]
         {
             if (const auto self = weak.lock())
                 self->ApplyValues(displayName, email, value114, optionWord, callback);
         });
}

// Compares again with the fields as they are now, because they may have changed since the command
// was sent. If a profile command has already brought the same e-mail address, nothing is stored
// and m_changed stays silent, but the callback still hears success.
void AccountProfile::ApplyValues(const boost::optional<std::wstring>& displayName,
                                 const boost::optional<std::wstring>& email,
                                 const boost::optional<std::string>& value114,
                                 const boost::optional<std::uint32_t>& optionWord,
                                 const std::shared_ptr<ChangeCallback>& callback)
{
    bool changed = false;
    // Only the name and the option word have a copy in the settings, so these two are remembered
    // by value; for the others it is enough to know that they changed.
    boost::optional<std::wstring> newName;
    boost::optional<std::uint32_t> newWord;
    {
        qxhelper::MutexLock guard(m_lock);
        if (displayName && *displayName != m_displayName)
        {
            m_displayName = *displayName;
            newName = displayName;
        }
        if (email && *email != m_email)
        {
            m_email = *email;
            changed = true;
        }
        if (value114 && *value114 != m_value114)
        {
            m_value114 = *value114;
            changed = true;
        }
        if (optionWord && *optionWord != m_optionWord)
        {
            m_optionWord = *optionWord;
            newWord = optionWord;
        }
    }
    MirrorToSettings(newName, newWord);
    // Tests whether the optionals hold a value, not what it is: a name changed to empty or a word
    // changed to 0 counts as a change too.
    changed = changed || newName || newWord;
    // The caller hears its result before the change handlers run; by then the fields and the
    // settings already hold the new values.
    if (callback)
        callback->OnResult(Success());
    if (changed)
        m_changed();
}

void AccountProfile::OnSessionChanged(const SessionPtr& session)
{
    // A null session is ignored and the one already stored stays in use.
    if (!session)
        return;
    const std::weak_ptr<AccountProfile> weak = shared_from_this();
    {
        qxhelper::MutexLock guard(m_lock);
        m_session = session;
        m_stateConnection = session->ConnectStateChanged(
            [weak](const std::shared_ptr<const Account::IAccountSessionData>& data)
            {
                if (const auto self = weak.lock())
                    self->OnSessionDataChanged(data);
            });
    }
    // Handles the state the session is already in, without waiting for its next change. It must
    // run outside the lock, since the methods it leads to take m_lock themselves.
    OnSessionDataChanged(session->GetSessionData());
    qxhelper::MutexLock guard(m_lock);
    m_connectedConnection = session->ConnectConnected(
        [weak](const qxhelper::BCommandConstPtr& command)
        {
            if (const auto self = weak.lock())
                self->OnSessionConnected(command);
        });
}

void AccountProfile::OnSessionDataChanged(const std::shared_ptr<const Account::IAccountSessionData>& data)
{
    if (!data)
        return;
    if (data->GetState() == SessionStateSuspended)
        ReloadDisplayName();
    else if (data->GetState() == SessionStateTerminated)
        OnSessionTerminated();
}

void AccountProfile::OnSessionTerminated()
{
    {
        // The session and its connections are dropped at once on the calling thread, so a
        // following ChangeProfile is refused. The values are cleared on the front-end dispatcher,
        // where ApplyValues also writes them.
        qxhelper::MutexLock guard(m_lock);
        m_session.reset();
        m_stateConnection.disconnect();
        m_connectedConnection.disconnect();
    }
    const std::weak_ptr<AccountProfile> weak = shared_from_this();
    Post(m_frontend,
         [weak]
         {
             if (const auto self = weak.lock())
                 self->Reset();
         });
}

void AccountProfile::Reset()
{
    {
        qxhelper::MutexLock guard(m_lock);
        m_loginName.clear();
        m_accountFlag = false;
        m_email.clear();
        m_value114.clear();
        m_displayName.clear();
        m_optionWord = 0;
    }
    // Both arguments hold a value, an empty name and 0, and are therefore written; none would
    // leave the old entries in place. Clearing the stored name also keeps ReloadDisplayName from
    // bringing back the name of the ended session.
    MirrorToSettings(std::wstring(), std::uint32_t(0));
}

void AccountProfile::ReloadDisplayName()
{
    const auto settings = m_settings.lock();
    if (!settings)
        return;
    const std::wstring stored = settings->GetString(DisplayNameKey);
    bool taken = false;
    {
        qxhelper::MutexLock guard(m_lock);
        // The stored name only fills a gap: a name that is already known is not replaced by the
        // one in the settings.
        if (m_displayName.empty() && !stored.empty())
        {
            m_displayName = stored;
            taken = true;
        }
    }
    if (taken)
        m_changed();
}

// Writes just the values that are given, and nothing at all once the settings are gone. Of the
// option word only the Option1 bit is stored, as a bool.
void AccountProfile::MirrorToSettings(const boost::optional<std::wstring>& displayName,
                                      const boost::optional<std::uint32_t>& optionWord)
{
    const auto settings = m_settings.lock();
    if (!settings)
        return;
    if (displayName)
        settings->SetValue(DisplayNameKey, *displayName, 0, qxhelper::ChangedByLogic);
    if (optionWord)
        settings->SetValue(Option1Key, (*optionWord & Option1Bit) != 0, 0, qxhelper::ChangedByLogic);
}

// Takes the full set of values from the command of a new connection. The account flag and login
// name are stored right here; the rest goes through SetValues.
void AccountProfile::OnSessionConnected(const qxhelper::BCommandConstPtr& command)
{
    if (!command)
        return;
    boost::optional<std::wstring> displayName;
    {
        qxhelper::MutexLock guard(m_lock);
        const auto flags = ReadWord(*command, AccountWire::Profile::ParamAccountFlags);
        // Without the parameter the flag becomes false. Example: 0x9 contains bit 0x8 and gives
        // true, 0x7 does not and gives false.
        m_accountFlag = flags && (*flags & AccountFlagBit) != 0;
        if (const auto name = ReadString(*command, AccountWire::Profile::ParamLoginName))
            m_loginName = *name;
        displayName = ReadString(*command, AccountWire::Profile::ParamDisplayName);
        // Must come after the login name has been read, so that the fallback is the new one. It
        // applies only when the parameter is missing; an empty display name is kept as sent, and
        // GetDisplayName falls back for it.
        if (!displayName)
            displayName = m_loginName;
    }
    boost::optional<std::string> value114;
    if (command->HasParam(AccountWire::Profile::ParamValue114))
        value114 = command->GetParamByteString(AccountWire::Profile::ParamValue114).second;
    SetValues(displayName, ReadString(*command, AccountWire::Profile::ParamEmail), value114,
              ReadWord(*command, AccountWire::Profile::ParamOptionWord), nullptr);
}

// Applies an update sent during the session. Unlike on connection, a missing display name gets no
// fallback and leaves the present one, and the login name and account flag are not touched.
void AccountProfile::OnProfileCommand(const qxhelper::BCommandConstPtr& command)
{
    if (!command)
        return;
    boost::optional<std::string> value114;
    if (command->HasParam(AccountWire::Profile::ParamValue114))
        value114 = command->GetParamByteString(AccountWire::Profile::ParamValue114).second;
    SetValues(ReadString(*command, AccountWire::Profile::ParamDisplayName),
              ReadString(*command, AccountWire::Profile::ParamEmail), value114,
              ReadWord(*command, AccountWire::Profile::ParamOptionWord), nullptr);
}

} // namespace Detail
} // namespace qxguibackend

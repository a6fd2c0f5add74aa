// The account profile on a fake account and session, a recording sender and
// hand-run dispatchers: what command 16 carries, the one outcome of every
// change request, and what logins, pushes and session ends do to the values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>

#include "account/profile/AccountProfile.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "foundation/commands/BCommand.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RecordingSender.h"
#include "tests/support/RecordingUserSettings.h"

using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxguibackend::Account::IAccountSession;
using qxguibackend::Account::IAccountSessionData;
using qxguibackend::Account::ProfileData;
using qxguibackend::Detail::AccountProfile;
using qxtestdispatch::ManualDispatcher;

namespace
{
// Only the state and the sender carry information; the remaining getters return zero or empty
// values. A null sender is allowed and stands for a session that cannot send.
class FakeSessionData : public IAccountSessionData
{
public:
    FakeSessionData(std::int32_t state, std::shared_ptr<qxguibackend::Detail::ISender> sender)
        : m_state(state), m_sender(std::move(sender))
    {
    }
    std::int32_t GetState() const override { return m_state; }
    std::uint32_t GetAccountId() const override { return 0; }
    std::uint32_t GetSessionId() const override { return 0; }
    qxhelper::ByteArrayTuple GetSessionSecret() const override { return {}; }
    std::wstring GetLoginToken() const override { return {}; }
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> GetBuddyDataEncryption() const override { return {}; }
    std::shared_ptr<qxguibackend::Detail::ISender> GetSender() const override { return m_sender; }
    std::shared_ptr<qxguibackend::Account::ICompany> GetCompany() const override { return {}; }

private:
    std::int32_t m_state;
    std::shared_ptr<qxguibackend::Detail::ISender> m_sender;
};

// The signals are public members, so a test raises them directly and the handlers run inside that
// call. The data object is replaced as a whole and never modified, which keeps a pointer taken
// earlier valid and unchanged.
class FakeSession : public IAccountSession
{
public:
    boost::signals2::signal<void(const std::shared_ptr<const IAccountSessionData>&)> stateChanged;
    boost::signals2::signal<void(const qxhelper::BCommandConstPtr&)> connected;
    std::shared_ptr<const IAccountSessionData> data;
    boost::shared_ptr<qxclientbase::IDispatcher> dispatcher;

    boost::signals2::connection ConnectStateChanged(StateChangedHandler handler) override
    {
        return stateChanged.connect(handler);
    }
    boost::signals2::connection ConnectConnected(ConnectedHandler handler) override
    {
        return connected.connect(handler);
    }
    // The handler is dropped and the returned connection is empty, so disconnecting it does
    // nothing.
    boost::signals2::connection ConnectDisconnectAnnounced(DisconnectAnnouncedHandler) override { return {}; }
    std::shared_ptr<const IAccountSessionData> GetSessionData() const override { return data; }
    boost::shared_ptr<qxclientbase::IDispatcher> GetDispatcher() const override { return dispatcher; }
    bool VerifyIncomingCommand(const qxhelper::BCommandPtr&) const override { return false; }
    qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string&, std::uint32_t,
                                                     const boost::optional<std::uint32_t>&) const override
    {
        return qxencrypt::OnlineAuthToken();
    }
    void SetState(std::int32_t state, std::shared_ptr<qxguibackend::Detail::ISender> sender)
    {
        // The data is replaced before the signal is raised, so a handler that asks
        // GetSessionData() sees the same state as the one in its argument.
        data = std::make_shared<FakeSessionData>(state, std::move(sender));
        stateChanged(data);
    }
};

struct Outcome
{
    int results = 0;
    int errors = 0;
    // Starts at -1 because 0 is an id that one of the failures really reports; an error that was
    // never filled in cannot pass for it.
    ErrorCode error{-1};
};

struct Fixture
{
    qxpeers::ProcessSettingsScope scope;
    boost::shared_ptr<ManualDispatcher> frontend = boost::make_shared<ManualDispatcher>();
    boost::shared_ptr<ManualDispatcher> backend = boost::make_shared<ManualDispatcher>();
    std::shared_ptr<qxpeers::RecordingSender> sender = std::make_shared<qxpeers::RecordingSender>();
    std::shared_ptr<FakeSession> session;
    boost::signals2::signal<void(const std::shared_ptr<IAccountSession>&)> sessionCreated;
    std::shared_ptr<AccountProfile> profile;
    int changed = 0;
    // Declared after the profile and the counter and so destroyed before them: the handler is
    // disconnected while both still exist.
    boost::signals2::scoped_connection changedConnection;
    Outcome outcome;

    // Without a session the member stays null, and the view below then hands out a null session.
    explicit Fixture(bool withSession = true)
    {
        if (withSession)
            session = MakeSession();
        AccountProfile::AccountView view;
        // Reads the member at the time of the call, so a test can put another session into the
        // fixture and the profile gets that one.
        view.GetSession = [this] { return std::static_pointer_cast<IAccountSession>(session); };
        view.ConnectSessionCreated = [this](AccountProfile::SessionHandler handler)
        { return sessionCreated.connect(handler); };
        profile = AccountProfile::CreateInstance(frontend, view, scope.settings);
        // Connected after creation, so signals raised while the profile is being built are not
        // counted.
        changedConnection = profile->ConnectChanged([this] { ++changed; });
    }
    std::shared_ptr<FakeSession> MakeSession()
    {
        auto made = std::make_shared<FakeSession>();
        made->dispatcher = backend;
        // State 1 with a working sender is the state in which change requests go out; the tests
        // use 2 for suspension and 3 for the end of the session.
        made->data = std::make_shared<FakeSessionData>(1, sender);
        return made;
    }
    // The command that completed the login.
    void LogIn(std::uint32_t optionWord, const wchar_t* displayName = nullptr, std::uint32_t flags = 0)
    {
        // Parameter 4 is the login name, 38 the option word, 202 the flags and 33 the display
        // name. 33 is left out when no name is given, which lets a test see the fallback to the
        // login name.
        auto command = boost::make_shared<qxhelper::BCommand>(std::uint8_t(20));
        command->AddParamString(4, L"login-name");
        command->AddParamValue(38, optionWord);
        command->AddParamValue(202, flags);
        if (displayName)
            command->AddParamString(33, displayName);
        session->connected(command);
        // The profile takes over the values on the front-end dispatcher, so its getters are up to
        // date only after this run.
        frontend->RunAll();
    }
    std::shared_ptr<AccountProfile::ChangeCallback> Callback()
    {
        return std::make_shared<AccountProfile::ChangeCallback>([this](Success) { ++outcome.results; },
                                                                [this](const ErrorCode& error)
                                                                {
                                                                    ++outcome.errors;
                                                                    outcome.error = error;
                                                                });
    }
    // Runs the back-end dispatcher only. The front end is left to the caller, which lets a test
    // check that an outcome is not delivered before that dispatcher runs.
    void Change(const ProfileData& data)
    {
        profile->ChangeProfile(data, Callback());
        backend->RunAll();
    }
};
} // namespace

TEST(AccountProfile, Option2AloneClearsItsBitAndSendsNothingElse)
{
    Fixture f;
    // Bit 0x2 set: option 2 is false; 0x10000 is a bit the profile does not
    // know and hands back unchanged.
    f.LogIn(0x10002);
    ASSERT_FALSE(f.profile->GetOption2());
    // The login has raised signals of its own, so later checks compare with this number and not
    // with 0.
    const int changedBefore = f.changed;

    ProfileData data;
    data.Option2 = true;
    f.Change(data);
    ASSERT_EQ(1u, f.sender->sent.size());
    const qxhelper::BCommand& command = f.sender->sent[0].command;
    EXPECT_EQ(16, command.GetCommandType());
    // The command carries the option word and 201 and nothing for the values that were not set in
    // the request.
    EXPECT_EQ((std::vector<std::uint8_t>{38, 201}), command.GetParamIds());
    EXPECT_EQ(0, command.GetParamValue<std::uint8_t>(201).second);
    // Option 2 is stored inverted, so true clears its bit: 0x10002 without 0x2 leaves 0x10000.
    EXPECT_EQ(0x10000u, command.GetParamValue<std::uint32_t>(38).second);
    EXPECT_FALSE(f.profile->GetOption2()) << "unchanged until the server answers";

    // The answer is null and the option still becomes true: the profile applies what was requested
    // and does not need the values repeated by the server.
    f.sender->sent[0].onAnswer(nullptr, L"");
    f.frontend->RunAll();
    EXPECT_EQ(1, f.outcome.results);
    EXPECT_EQ(0, f.outcome.errors);
    EXPECT_TRUE(f.profile->GetOption2());
    EXPECT_EQ(changedBefore + 1, f.changed);
}

TEST(AccountProfile, OptionBitsAndInversions)
{
    // Says for each option which bit it has and whether a set bit means true or false. Option 0
    // goes from word 0 to 0x2000 when it becomes true; option 5 is inverted and goes from 0x800 to
    // 0.
    const struct
    {
        const char* name;
        boost::optional<bool> ProfileData::*option;
        std::uint32_t bit;
        bool setMeansTrue;
    } cases[] = {{"0", &ProfileData::Option0, 0x2000, true}, {"1", &ProfileData::Option1, 0x1, true},
                 {"2", &ProfileData::Option2, 0x2, false},   {"3", &ProfileData::Option3, 0x4, false},
                 {"4", &ProfileData::Option4, 0x8, false},   {"5", &ProfileData::Option5, 0x800, false},
                 {"6", &ProfileData::Option6, 0x20, true},   {"7", &ProfileData::Option7, 0x40, false},
                 {"8", &ProfileData::Option8, 0x80, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.LogIn(c.setMeansTrue ? 0 : c.bit); // the option is false
        ProfileData data;
        // Applies the member pointer of the row, so one loop body serves all the options; the
        // others stay unset in the request.
        data.*c.option = true;
        f.Change(data);
        ASSERT_EQ(1u, f.sender->sent.size());
        EXPECT_EQ(c.setMeansTrue ? c.bit : 0u, f.sender->sent[0].command.GetParamValue<std::uint32_t>(38).second);
    }
}

TEST(AccountProfile, NoEffectiveChangeEndsInError4WithoutACommand)
{
    Fixture f;
    // Bit 0x2 makes option 2 false and the name is "shown", so both values requested below are the
    // ones already in force.
    f.LogIn(0x2, L"shown");
    ProfileData data;
    data.DisplayName = std::wstring(L"shown");
    data.Option2 = false;
    f.Change(data);
    EXPECT_TRUE(f.sender->sent.empty());
    EXPECT_EQ(0, f.outcome.errors) << "reported on the front-end dispatcher";
    f.frontend->RunAll();
    ASSERT_EQ(1, f.outcome.errors);
    EXPECT_EQ(4, f.outcome.error.GetId());
    EXPECT_EQ(ErrorCode::CategoryBackend, f.outcome.error.GetCategory());
    EXPECT_EQ(0, f.outcome.results);
}

// Every way a change can fail reports exactly one error.
TEST(AccountProfile, EveryFailedChangeReportsOneError)
{
    enum Way
    {
        NoSession,
        Refused,
        NoSender,
        ServerError,
        Timeout
    };
    const struct
    {
        Way way;
        // Refused and NoSender both end in 6, so a caller cannot tell them apart. A server error
        // keeps its own id and category, while a timeout becomes id 2 of the backend.
        std::int32_t id, category;
    } cases[] = {{NoSession, 0, ErrorCode::CategoryAccount},
                 {Refused, 6, ErrorCode::CategoryBackend},
                 {NoSender, 6, ErrorCode::CategoryBackend},
                 {ServerError, 33, ErrorCode::CategoryMaster},
                 {Timeout, 2, ErrorCode::CategoryBackend}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.way);
        Fixture f(c.way != NoSession);
        if (c.way == Refused)
            f.sender->accept = false;
        // The session is still there and in state 1; just the way to send is missing, unlike in
        // NoSession.
        if (c.way == NoSender)
            f.session->data = std::make_shared<FakeSessionData>(1, nullptr);
        ProfileData data;
        data.Email = std::wstring(L"a@b");
        f.Change(data);
        if (c.way == ServerError)
            f.sender->sent.at(0).onError(nullptr, ErrorCode(33, ErrorCode::CategoryMaster));
        if (c.way == Timeout)
            f.sender->sent.at(0).onFailure(16);
        // The back end runs first because its work can post the outcome to the front end; in the
        // other order such an outcome would still be waiting at the checks.
        f.backend->RunAll();
        f.frontend->RunAll();
        EXPECT_EQ(0, f.outcome.results);
        ASSERT_EQ(1, f.outcome.errors);
        EXPECT_EQ(c.id, f.outcome.error.GetId());
        EXPECT_EQ(c.category, f.outcome.error.GetCategory());
        // A change that failed must leave no trace in the profile.
        EXPECT_EQ(L"", f.profile->GetEmail());
    }
}

TEST(AccountProfile, LoginAndPushFillTheValues)
{
    Fixture f;
    f.LogIn(0x1, nullptr, 0x8);
    EXPECT_EQ(L"login-name", f.profile->GetLoginName());
    EXPECT_EQ(L"login-name", f.profile->GetDisplayName()) << "no 33: the login name";
    EXPECT_TRUE(f.profile->GetAccountFlag());
    EXPECT_TRUE(f.profile->GetOption1());
    // Option 1 and the display name are also written to the settings, so both places have to agree
    // after a login.
    EXPECT_TRUE(f.scope.settings->GetBool(L"Buddy_OnlyPartnersSeeMeAndSendMessages"));
    EXPECT_EQ(L"login-name", f.scope.settings->GetString(L"BuddyDisplayName"));

    auto push = boost::make_shared<qxhelper::BCommand>(std::uint8_t(16));
    push->AddParamString(23, L"mail@example.org");
    // The length is given explicitly, so the value is taken as two raw bytes and not as text up to
    // a terminator.
    push->AddParamByteString(114, std::string("\x01\x02", 2));
    const int before = f.changed;
    f.profile->OnProfileCommand(push);
    f.frontend->RunAll();
    EXPECT_EQ(L"login-name", f.profile->GetDisplayName()) << "a push without 33 leaves the name";
    EXPECT_EQ(L"mail@example.org", f.profile->GetEmail());
    EXPECT_EQ(std::string("\x01\x02", 2), f.profile->GetValue114());
    // Two values changed with this push, but it raises a single signal.
    EXPECT_EQ(before + 1, f.changed);

    // The same values again change nothing.
    f.profile->OnProfileCommand(push);
    f.frontend->RunAll();
    EXPECT_EQ(before + 1, f.changed);
}

TEST(AccountProfile, SessionEndClearsEverythingWithoutASignalAndSuspensionReloadsTheName)
{
    Fixture f;
    f.LogIn(0x1, L"shown", 0x8);
    int changed = f.changed;
    // State 3 ends the session. The values are gone after the front end has run, in the profile
    // and in the settings alike, while the counter stays where it was.
    f.session->SetState(3, nullptr);
    f.frontend->RunAll();
    EXPECT_EQ(changed, f.changed);
    EXPECT_EQ(L"", f.profile->GetDisplayName());
    EXPECT_EQ(L"", f.profile->GetLoginName());
    EXPECT_FALSE(f.profile->GetAccountFlag());
    EXPECT_FALSE(f.profile->GetOption1());
    EXPECT_EQ(L"", f.scope.settings->GetString(L"BuddyDisplayName"));
    EXPECT_FALSE(f.scope.settings->GetBool(L"Buddy_OnlyPartnersSeeMeAndSendMessages"));

    // Without a session a change is refused at once (on the dispatcher).
    ProfileData data;
    data.Email = std::wstring(L"x");
    f.Change(data);
    f.frontend->RunAll();
    EXPECT_EQ(1, f.outcome.errors);

    // A new session: suspension with an empty name takes the stored one.
    auto next = f.MakeSession();
    // The member is set before the signal is raised, so GetSession() already returns the new
    // session to a handler that asks for it. The profile also has to connect to this session, or
    // the state change below would not reach it.
    f.session = next;
    f.sessionCreated(next);
    // Written after the end of the previous session has emptied this setting; the profile's own
    // name is still empty at this point.
    f.scope.settings->SetValue(L"BuddyDisplayName", qxhelper::PropertyValue(std::wstring(L"stored")), 0,
                               qxhelper::ChangedByUser);
    changed = f.changed;
    next->SetState(2, nullptr);
    // The front end is not run in between: the stored name is taken over within the state signal
    // itself, and this time a change is signalled.
    EXPECT_EQ(L"stored", f.profile->GetDisplayName());
    EXPECT_EQ(changed + 1, f.changed);
}

TEST(AccountProfile, CreationNeedsADispatcherAndAnAccount)
{
    AccountProfile::AccountView view;
    // Both functions of the view are still empty here, and without them no profile is created.
    EXPECT_EQ(nullptr, AccountProfile::CreateInstance(boost::make_shared<ManualDispatcher>(), view, {}));
    view.GetSession = [] { return std::shared_ptr<IAccountSession>(); };
    view.ConnectSessionCreated = [](AccountProfile::SessionHandler) { return boost::signals2::connection(); };
    EXPECT_EQ(nullptr, AccountProfile::CreateInstance(nullptr, view, {}));
    // A view that currently returns no session is enough, and so are null settings; what must be
    // present are the dispatcher and the two functions.
    EXPECT_NE(nullptr, AccountProfile::CreateInstance(boost::make_shared<ManualDispatcher>(), view, {}));
}

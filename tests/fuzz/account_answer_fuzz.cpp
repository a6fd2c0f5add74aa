// What the account reads of the server's answers and pushes. The first byte
// picks the reader, the rest is a list of commands in their wire form, each
// with a 4-byte length before it (LengthPrefixedWalk.h):
//
//   0  the login exchange (AccountLogin): the answers to its steps in
//      order, matched to their requests by the account's response handler as
//      the sender does; the SRP challenge, the two-factor step and the final
//      answer with the account key blob under the password "pw-ann". An
//      exchange without a further answer ends by its time-out; every one
//      ends with exactly one result or one error, and an error answer to
//      the first step with the server's code.
//   1  single sign-on (SSOAuthentication): the answer to the query, then
//      notifications of the sign-on (the correlation id is 0x04030201). The
//      first valid notification of this login ends it, with its token and
//      text or as cancelled; each one is acknowledged as accepted or
//      invalid, and anything else is left unanswered.
//   2  the profile (AccountProfile): the command that completed the login,
//      then the server's profile pushes; after each the profile holds what
//      they said, and it announced each change once.
//   3  commands for the invitation handler (InvitationCommandHandler),
//      among them a message that carries a command of its own.
//   4  messages to the client for the master-message handler
//      (MessageLayerCommandHandler): each master message of mode 1 or 2
//      reaches the signal of its mode once, nothing else reaches either.
//   5  answers of the secure network through the response handler
//      (CommandResponseHandler::HandleSecureNetworkResponse): an element
//      that is no command stands for a failed request; each reaches its
//      callback once, as it came.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "LengthPrefixedWalk.h"
#include "QuietLogs.h"
#include "account/AccountWire.h"
#include "account/handlers/CommandResponseHandler.h"
#include "account/handlers/InvitationCommandHandler.h"
#include "account/handlers/MessageLayerCommandHandler.h"
#include "account/login/credentials/LoginKey.h"
#include "account/login/exchange/AccountLogin.h"
#include "account/profile/AccountProfile.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "account/session/ISender.h"
#include "account/sso/SSOAuthentication.h"
#include "foundation/commands/BCommand.h"
#include "tests/support/FixedRandomSource.h"
#include "tests/support/LoginMachineFakes.h"
#include "tests/support/ManualDeadlineTimer.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/ScriptedSecureNetwork.h"

using namespace qxguibackend;
using namespace qxguibackend::Detail;

namespace
{
using Commands = std::vector<boost::shared_ptr<qxhelper::BCommand>>;

// Created on the first call of the entry point and kept for the life of the process, so the inputs
// share one queue. Work left in it by one input would run under the next, and a failure would then
// be blamed on the wrong input; the entry point therefore runs the queue once more before it
// returns.
boost::shared_ptr<qxtestdispatch::ManualDispatcher> g_dispatcher;

// The abort is what libFuzzer notices: it stops there and keeps the input that led to it. The
// message only tells which rule was broken. The plain std::abort() calls further down end a run
// the same way, without a text.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "account_answer_fuzz: %s\n", what);
    std::abort();
}

// The first member of a tuple is its length and the second its bytes. Two empty tuples are equal
// by the length alone, so memcmp is not reached with the pointer of an empty tuple, which may be
// null and which memcmp must not be given even for a length of 0.
bool Same(const qxhelper::ByteArrayTuple& a, const qxhelper::ByteArrayTuple& b)
{
    return std::get<0>(a) == std::get<0>(b) &&
           (std::get<0>(a) == 0 || std::memcmp(std::get<1>(a).get(), std::get<1>(b).get(), std::get<0>(a)) == 0);
}

// A number counts as present when the first member of the returned pair is not 0. The model of the
// profile asks this way for its numeric values and uses HasParam for its strings, so the two tests
// are not interchangeable here.
bool Has(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::uint32_t>(id).first != 0;
}

// A sender whose requests are answered with the next commands of the input,
// through the response handler that reads the answers of the real sender.
class AnsweringSender : public ISender
{
public:
    // The list is copied but its elements are shared pointers: when SendCommand writes a request
    // number into an answer, the caller's list shows it too. The timers come from the caller so
    // that it can let unanswered requests expire without waiting.
    AnsweringSender(const Commands& answers, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                    std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
        : m_answers(answers),
          m_handler(CommandResponseHandler::Create(nullptr, std::move(dispatcher), std::move(timers)))
    {
    }

    bool SendCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                     FailureCallback onFailure) override
    {
        // The counter is raised before it is used, so the first request is 0x101, the next 0x102
        // and so on.
        const std::uint32_t requestId = ++m_lastRequest;
        command.AddParamValue(qxhelper::BCmdParamRequestId, requestId);
        // The request has to be registered before an answer is handed over, because the answer
        // goes to the handler within this same call and is matched by its number and command type.
        m_handler->RegisterRequest(requestId, command.GetCommandType(), std::move(onAnswer), std::move(onError),
                                   std::move(onFailure));
        // With no answer left the request simply stays registered, and it is the caller's advance
        // of the timers that ends it. The index moves on before the handler sees the answer, so a
        // request sent from inside a callback takes the next answer and not the same one again.
        if (m_next < m_answers.size())
        {
            // An answer names its request in parameter 1; one that names
            // none (or not in four bytes) stays as the server sent it.
            const auto answer = m_answers[m_next++];
            // The mutated input cannot know the number of the request. An answer that came with
            // the number 7 to the first request is given 0x101, so that it gets past the matching
            // and its contents are read. An answer without a four-byte number is passed on as it
            // is, which keeps the unmatched case in the test.
            if (answer->GetParamValue<std::uint32_t>(1).first == 4)
                answer->AddParamValue(std::uint8_t(1), requestId);
            m_handler->HandleIpcCommand(answer);
        }
        // Sending succeeds even when no answer follows, so the caller sees a silent server and not
        // a failed send.
        return true;
    }
    bool SendSessionBuddyCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                                 FailureCallback onFailure) override
    {
        // Both kinds of request draw on the same list and the same numbers, so answers are used up
        // strictly in the order of sending.
        return SendCommand(command, std::move(onAnswer), std::move(onError), std::move(onFailure));
    }
    bool SendSecureCommand(qxhelper::BCommand&, std::uint32_t, SecureAnswerCallback, SecureErrorCallback) override
    {
        // The request is refused and neither callback is called; the return value is the only sign
        // the caller gets.
        return false;
    }
    boost::signals2::connection ConnectRequestTimeout(TimeoutHandler) override { return {}; }
    void Shutdown() override { m_handler->ClearPendingRequests(); }
    void SetSessionIdentity(const boost::optional<SessionIdentity>&) override {}

private:
    Commands m_answers;
    size_t m_next = 0;
    std::uint32_t m_lastRequest = 0x100;
    std::shared_ptr<CommandResponseHandler> m_handler;
};

// Runs one login from start to end under manual control: start, run the queue, let the time-outs
// expire, run the queue again, and only then judge the result. The checks rely on this order,
// since before the second run an exchange without a further answer may still be open.
void Login(const Commands& answers)
{
    auto timers = std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    auto sender = std::make_shared<AnsweringSender>(answers, g_dispatcher, timers);
    auto key = std::make_shared<LoginKey>(true);
    key->SetLoginName(L"ann@example.org");
    key->SetPassword(L"pw-ann");
    // The code is given at once from within the callback, so the two-factor step goes on without
    // anyone to ask.
    key->SetTwoFactorCallback([](LoginKey::TwoFactorResponder responder) { responder(424242, false); });
    // Success and error raise the same counter, so a login that reports both is caught just like
    // one that reports either of them twice.
    int outcomes = 0;
    boost::optional<ErrorCode> failure;
    auto login = std::make_shared<AccountLogin>(sender, g_dispatcher, g_dispatcher, key, 1, 1u, 0x0A0B0C0D, 0x11,
                                                0x22, std::make_shared<qxlogintest::RecordingLoginStatistics>(),
                                                false);
    login->Start([&outcomes](std::uint32_t, const qxhelper::ByteArrayTuple&,
                             const std::shared_ptr<qxencrypt::IBuddyDataEncryption>&, const qxhelper::BCommandPtr&)
                 { ++outcomes; },
                 [&outcomes, &failure](const ErrorCode& error)
                 {
                     ++outcomes;
                     failure = error;
                 });
    // Carries the exchange as far as the answers of the input reach, including the steps that
    // follow from earlier answers.
    g_dispatcher->RunAll();
    // What is still unanswered times out.
    timers->Advance(boost::posix_time::seconds(CommandResponseHandler::LoginTimeoutSeconds + 1));
    // The clock has just moved one second past the login time-out. What the expired timers put in
    // the queue must run before the counter is read, or a login that ended by its time-out would
    // look like one without an outcome.
    g_dispatcher->RunAll();
    if (outcomes != 1)
        Fail("a login did not end with exactly one outcome");
    // The first answer goes to the first step (AnsweringSender); one that
    // is an error ends the login with the server's code.
    if (!answers.empty() &&
        answers[0]->GetParamValue<std::uint32_t>(AccountWire::Response::ParamRequestId).first == 4 &&
        answers[0]->GetParamValue<std::uint32_t>(AccountWire::Response::ParamIsError).second != 0)
    {
        // Reached only when the first answer carries a four-byte request number: any other was not
        // matched to the first step by the sender, and its error says nothing about how the login
        // ends. A missing failure here means that the login reported success in spite of the
        // error.
        const std::int32_t code = answers[0]->GetParamValue<std::int32_t>(AccountWire::Response::ParamErrorCode).second;
        if (!failure || failure->GetCategory() != ErrorCode::CategoryMaster || failure->GetId() != code)
            Fail("an error answer to the first step did not end the login with the server's code");
    }
    sender->Shutdown();
}

// The first command is used up as the answer to the query, whether or not it could be delivered;
// those from the second on are delivered as notifications. Nothing here runs the dispatcher, so
// the outcome of a notification has to be there as soon as Deliver returns.
void SingleSignOn(const Commands& commands)
{
    auto network = std::make_shared<qxsntest::ScriptedSecureNetwork>();
    // These four bytes, read in little-endian order, make the correlation id 0x04030201. A fixed
    // id lets an input hold notifications that belong to this login.
    const qxtestrandom::FixedRandomSource source({1, 2, 3, 4});
    auto sso = SSOAuthentication::Create(4711, network, source);
    if (!sso || sso->GetCorrelationId() != 0x04030201)
        std::abort();
    int answered = 0;
    sso->IsSSOActive(L"ann@example.org",
                     [&answered](bool, bool active, const std::wstring& url,
                                 const boost::optional<qxhelper::ByteArrayTuple>&)
                     {
                         ++answered;
                         // Only an encrypted page is ever offered.
                         std::wstring scheme = url.substr(0, 8);
                         for (wchar_t& c : scheme)
                             c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
                         if (active && scheme != L"https://")
                             std::abort();
                     });
    // An answer is given only if exactly one query was sent. Without an answer the callback may
    // stay silent, which is why the check below rejects more than one call but accepts none.
    if (!commands.empty() && network->SentCount() == 1)
        network->Answer(*commands[0]);
    if (answered > 1)
        std::abort();
    // A default Outcome stands for a cancelled login: no success, no token, no text. Both the
    // recorded and the expected outcomes use this form.
    struct Outcome
    {
        bool success = false;
        qxhelper::ByteArrayTuple token;
        std::wstring keyText;
    };
    std::vector<Outcome> outcomes;
    sso->Start(
        L"ann@example.org",
        [&outcomes](const qxhelper::ByteArrayTuple& token, const std::wstring& keyText) {
            outcomes.push_back(Outcome{true, token, keyText});
        },
        [&outcomes] { outcomes.push_back(Outcome{}); });
    using namespace AccountWire::Sso;
    // Empty as long as no notification has been accepted. Once set it is not replaced, so it holds
    // what the first accepted notification said.
    boost::optional<Outcome> expected;
    for (size_t i = 1; i < commands.size(); ++i)
    {
        const qxhelper::BCommand& notification = *commands[i];
        const auto acknowledged = network->Deliver(notification);
        if (notification.GetCommandClass() != NotificationClass || notification.GetCommandType() != TypeNotification)
        {
            if (acknowledged.given)
                Fail("a command that is no notification of the sign-on was answered");
            // This skips the count of outcomes below, but an outcome wrongly caused by such a
            // command still shows at the next notification or in the check after the loop.
            continue;
        }
        const auto result = notification.GetParamValue<std::int32_t>(ParamNotificationResult);
        const auto correlation = notification.GetParamValue<std::int32_t>(ParamCorrelationId);
        const qxhelper::ByteArrayTuple token = notification.GetParam(ParamVerificationToken);
        // A result other than 0 needs no token, while a result of 0 must bring one. With the right
        // correlation id, result 5 without a token is accepted and cancels the login; result 0
        // with an empty token is invalid and is answered with 1.
        const bool valid =
            result.first != 0 && correlation.first != 0 && (result.second != 0 || std::get<0>(token) != 0);
        // A well-formed notification with another correlation id is answered with 1 like an
        // invalid one. One with the right id is answered with 0 even after the login has ended,
        // but it must not add a second outcome.
        const bool accepted = valid && correlation.second == sso->GetCorrelationId();
        qxhelper::BCommand reply;
        if (!acknowledged.given || !reply.TryDeserialize(acknowledged.data) ||
            reply.GetCommandClass() != NotificationClass || reply.GetCommandType() != TypeNotificationReply ||
            reply.GetParamValue<std::int32_t>(ParamReplyValue).second != (accepted ? 0 : 1))
            Fail("a notification of the sign-on was not acknowledged as accepted or invalid as it is");
        if (accepted && !expected)
            expected = Outcome{result.second == 0, token, notification.GetParamString(ParamKeyText).second};
        if (outcomes.size() != (expected ? 1u : 0u))
            Fail("the login by single sign-on did not end exactly with its first valid notification");
    }
    // Repeated after the loop for inputs without a notification, where no outcome may exist, and
    // for those that end in other commands.
    if (outcomes.size() != (expected ? 1u : 0u))
        Fail("the login by single sign-on did not end exactly with its first valid notification");
    // Token and text are compared only for a success, since a cancelled login reports neither.
    if (expected &&
        (outcomes[0].success != expected->success || (expected->success && (!Same(outcomes[0].token, expected->token) ||
                                                                            outcomes[0].keyText != expected->keyText))))
        Fail("the login by single sign-on did not end as its notification said");
}

// Fixed values for a session that is already there. The sender, the encryption and the company are
// null pointers, so a test that needs one of them has to supply it here first.
class SessionData : public Account::IAccountSessionData
{
public:
    std::int32_t GetState() const override { return 1; }
    std::uint32_t GetAccountId() const override { return 4711; }
    std::uint32_t GetSessionId() const override { return 7001; }
    qxhelper::ByteArrayTuple GetSessionSecret() const override { return {}; }
    std::wstring GetLoginToken() const override { return {}; }
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> GetBuddyDataEncryption() const override { return {}; }
    std::shared_ptr<ISender> GetSender() const override { return {}; }
    std::shared_ptr<Account::ICompany> GetCompany() const override { return {}; }
};

class Session : public Account::IAccountSession
{
public:
    // Public so that Profile can raise it itself with the first command of the input, in place of
    // a completed login.
    boost::signals2::signal<void(const qxhelper::BCommandConstPtr&)> connected;

    boost::signals2::connection ConnectStateChanged(StateChangedHandler) override { return {}; }
    boost::signals2::connection ConnectConnected(ConnectedHandler handler) override
    {
        return connected.connect(handler);
    }
    boost::signals2::connection ConnectDisconnectAnnounced(DisconnectAnnouncedHandler) override { return {}; }
    std::shared_ptr<const Account::IAccountSessionData> GetSessionData() const override
    {
        return std::make_shared<SessionData>();
    }
    // The same queue that Profile runs after each command, so work posted through the session is
    // done before the model is checked.
    boost::shared_ptr<qxclientbase::IDispatcher> GetDispatcher() const override { return g_dispatcher; }
    bool VerifyIncomingCommand(const qxhelper::BCommandPtr&) const override { return false; }
    qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string&, std::uint32_t,
                                                     const boost::optional<std::uint32_t>&) const override
    {
        return qxencrypt::OnlineAuthToken();
    }
};

// What the profile must hold after the commands so far, kept by the rules it
// states: the login's command sets the login name and the account flag and
// every value it carries (the display name falls back to the login name), a
// push replaces each value it carries, and every change is announced once.
struct ProfileModel
{
    std::wstring loginName;
    std::wstring displayName;
    std::wstring email;
    std::string value114;
    std::uint32_t optionWord = 0;
    bool accountFlag = false;
    // Counts commands that changed something, not values: a push with a new name and a new address
    // adds 1, and one that repeats what is already held adds 0.
    int changes = 0;

    // The name comes as its own argument because only the login's command falls back to the login
    // name; without a name the held one stays.
    void Apply(const qxhelper::BCommand& command, const boost::optional<std::wstring>& name)
    {
        bool changed = false;
        if (name && *name != displayName)
        {
            displayName = *name;
            changed = true;
        }
        // A string that is present but empty counts as a value: it clears the address and is a
        // change if there was one before.
        if (command.HasParam(AccountWire::Profile::ParamEmail) &&
            command.GetParamString(AccountWire::Profile::ParamEmail).second != email)
        {
            email = command.GetParamString(AccountWire::Profile::ParamEmail).second;
            changed = true;
        }
        if (command.HasParam(AccountWire::Profile::ParamValue114) &&
            command.GetParamByteString(AccountWire::Profile::ParamValue114).second != value114)
        {
            value114 = command.GetParamByteString(AccountWire::Profile::ParamValue114).second;
            changed = true;
        }
        if (Has(command, AccountWire::Profile::ParamOptionWord) &&
            command.GetParamValue<std::uint32_t>(AccountWire::Profile::ParamOptionWord).second != optionWord)
        {
            optionWord = command.GetParamValue<std::uint32_t>(AccountWire::Profile::ParamOptionWord).second;
            changed = true;
        }
        changes += changed ? 1 : 0;
    }

    boost::optional<std::wstring> DisplayNameOf(const qxhelper::BCommand& command) const
    {
        if (!command.HasParam(AccountWire::Profile::ParamDisplayName))
            return boost::none;
        return command.GetParamString(AccountWire::Profile::ParamDisplayName).second;
    }

    // The flag is set anew, to false if the command does not carry it, while the login name stays
    // unless a new one comes. Neither counts as a change by itself. The login name must be read
    // before Apply, which may need it as the display name: a first command that holds only the
    // login name "ann" sets both names to "ann" and counts one change.
    void Connected(const qxhelper::BCommand& command)
    {
        accountFlag = Has(command, AccountWire::Profile::ParamAccountFlags) &&
                      (command.GetParamValue<std::uint32_t>(AccountWire::Profile::ParamAccountFlags).second & 0x8) != 0;
        if (command.HasParam(AccountWire::Profile::ParamLoginName))
            loginName = command.GetParamString(AccountWire::Profile::ParamLoginName).second;
        const auto name = DisplayNameOf(command);
        Apply(command, boost::optional<std::wstring>(name ? *name : loginName));
    }

    // The login name and the account flag are left alone, so a push that carries them must not
    // alter what the profile reports.
    void Pushed(const qxhelper::BCommand& command) { Apply(command, DisplayNameOf(command)); }

    void Check(const AccountProfile& profile, int announced) const
    {
        using P = AccountProfile;
        // Options 0, 1, 6 and 8 are on when their bit is set, the other five when it is clear.
        // With an option word of 0, which is also the value before any command, options 2, 3, 4, 5
        // and 7 are therefore on.
        const bool options[] = {
            (optionWord & P::Option0Bit) != 0, (optionWord & P::Option1Bit) != 0, (optionWord & P::Option2Bit) == 0,
            (optionWord & P::Option3Bit) == 0, (optionWord & P::Option4Bit) == 0, (optionWord & P::Option5Bit) == 0,
            (optionWord & P::Option6Bit) != 0, (optionWord & P::Option7Bit) == 0, (optionWord & P::Option8Bit) != 0};
        const bool held[] = {profile.GetOption0(), profile.GetOption1(), profile.GetOption2(),
                             profile.GetOption3(), profile.GetOption4(), profile.GetOption5(),
                             profile.GetOption6(), profile.GetOption7(), profile.GetOption8()};
        // A push may set the display name to an empty string. The model keeps it empty and counts
        // the change, but the profile must then show the login name.
        if (profile.GetDisplayName() != (displayName.empty() ? loginName : displayName) ||
            profile.GetLoginName() != loginName || profile.GetEmail() != email || profile.GetValue114() != value114 ||
            profile.GetAccountFlag() != accountFlag ||
            !std::equal(std::begin(options), std::end(options), std::begin(held)))
            Fail("the profile does not hold what the server said");
        // Both numbers are totals since the start of the input, so a missing or doubled
        // announcement shows at the command that caused it.
        if (announced != changes)
            Fail("the profile's changes were not announced once each");
    }
};

void Profile(const Commands& commands)
{
    auto session = std::make_shared<Session>();
    AccountProfile::AccountView view;
    view.GetSession = [session] { return std::static_pointer_cast<Account::IAccountSession>(session); };
    // The session exists from the beginning, so nothing has to be told of a new one and an empty
    // connection is enough.
    view.ConnectSessionCreated = [](AccountProfile::SessionHandler) { return boost::signals2::connection(); };
    auto profile = AccountProfile::CreateInstance(g_dispatcher, view, {});
    if (!profile)
        std::abort();
    int announced = 0;
    // Declared after the counter it refers to, so the connection is cut before the counter goes
    // away.
    boost::signals2::scoped_connection changed = profile->ConnectChanged([&announced] { ++announced; });
    ProfileModel model;
    for (size_t i = 0; i < commands.size(); ++i)
    {
        if (i == 0)
        {
            session->connected(commands[i]);
            model.Connected(*commands[i]);
        }
        else
        {
            profile->OnProfileCommand(commands[i]);
            model.Pushed(*commands[i]);
        }
        // The queue has to be empty before the check, or the state and the announcements of this
        // command could be compared too early.
        g_dispatcher->RunAll();
        model.Check(*profile, announced);
    }
}

void Invitation(const Commands& commands)
{
    auto handler = InvitationCommandHandler::Create(g_dispatcher, nullptr);
    if (!handler)
        std::abort();
    // Holds the value of the message now being handled. The slot refers to it, so the loop sets it
    // before handing over each message and runs the queue before going on to the next.
    std::int32_t carriedValue = 0;
    boost::signals2::scoped_connection carried = handler->BrackwellCommandReceived.connect(
        [&carriedValue](const qxhelper::BCommand& command)
        {
            // The value the message gave, whatever the carried command said.
            const auto value = command.GetParamValue<std::int32_t>(AccountWire::Messages::ParamCarriedValue);
            if (value.first == 0 || value.second != carriedValue)
                std::abort();
            (void)command.Serialize();
        });
    for (const auto& command : commands)
    {
        carriedValue = command->GetParamValue<std::int32_t>(AccountWire::Messages::ParamInvitationValue).second;
        handler->HandleIpcCommand(command);
        g_dispatcher->RunAll();
    }
}
void MasterMessages(const Commands& commands)
{
    auto handler = MessageLayerCommandHandler::Create(g_dispatcher, nullptr);
    if (!handler)
        std::abort();
    // The messages are kept as their serialized bytes, since the slot gets only a reference that
    // need not outlast the call. The lists grow over the whole input, so the loop compares their
    // sizes before and after each command.
    std::vector<std::string> notified;
    std::vector<std::string> withResult;
    boost::signals2::scoped_connection onNotify = handler->MasterMessageReceived.connect(
        [&notified](const qxhelper::BCommand& message)
        {
            const auto bytes = message.Serialize();
            notified.emplace_back(reinterpret_cast<const char*>(std::get<1>(bytes).get()), std::get<0>(bytes));
        });
    boost::signals2::scoped_connection onResult = handler->MasterMessageWithResultReceived.connect(
        [&withResult](const qxhelper::BCommand& message, qxclientbase::BCommandCallback::CallbackResult result)
        {
            if (result != qxclientbase::BCommandCallback::ResultAnswer)
                Fail("a master message of mode 2 came with another result than an answer");
            const auto bytes = message.Serialize();
            withResult.emplace_back(reinterpret_cast<const char*>(std::get<1>(bytes).get()), std::get<0>(bytes));
        });
    for (const auto& command : commands)
    {
        const std::size_t notifiedBefore = notified.size();
        const std::size_t withResultBefore = withResult.size();
        handler->HandleIpcCommand(command);
        g_dispatcher->RunAll();
        const auto kind = command->GetParamValue<std::int32_t>(AccountWire::Messages::ParamMessageKind);
        const auto mode = command->GetParamValue<std::int32_t>(AccountWire::Messages::ParamMode);
        // Kind and mode must both be present as well as right. A master message of mode 3 makes
        // both expected numbers 0, so neither list may grow.
        const bool master = command->GetCommandType() == AccountWire::TypeMessageToClient && kind.first != 0 &&
                            kind.second == MessageLayerCommandHandler::KindMasterMessage && mode.first != 0;
        const std::size_t toNotify = master && mode.second == 1 ? 1 : 0;
        const std::size_t toResult = master && mode.second == 2 ? 1 : 0;
        if (notified.size() != notifiedBefore + toNotify || withResult.size() != withResultBefore + toResult)
            Fail("a message to the client did not reach exactly the signal of its mode");
        const auto bytes = command->Serialize();
        const std::string sent(reinterpret_cast<const char*>(std::get<1>(bytes).get()), std::get<0>(bytes));
        // Reading the last element relies on the size check above, which does not return on a
        // mismatch: where one message was expected, the list has just grown by it.
        if ((toNotify != 0 && notified.back() != sent) || (toResult != 0 && withResult.back() != sent))
            Fail("a master message reached its signal changed");
    }
}

// Takes the raw elements where the other readers take commands, because here an element that does
// not parse has a meaning of its own.
void SecureAnswers(const std::vector<qxhelper::ByteArrayTuple>& elements)
{
    auto handler = CommandResponseHandler::Create(nullptr, g_dispatcher,
                                                  std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>());
    for (const auto& element : elements)
    {
        qxhelper::BCommand answer;
        // Decides which callback is due. For a failure the code is the length modulo 200 plus 1,
        // so it lies between 1 and 200 and is not 0, which would mean success: 5 bytes give 6, and
        // 200 bytes give 1.
        const bool isCommand = answer.TryDeserialize(element);
        // A failed request: the size picks the error.
        const boost::system::error_code error =
            isCommand ? boost::system::error_code()
                      : boost::system::error_code(static_cast<int>(std::get<0>(element) % 200 + 1),
                                                  boost::system::generic_category());
        int answered = 0;
        int failed = 0;
        handler->HandleSecureNetworkResponse(
            error, answer,
            [&](const qxhelper::BCommandPtr& received)
            {
                ++answered;
                // Compares contents and not addresses, so the handler is free to pass on a copy of
                // the command.
                if (!received || !Same(received->Serialize(), answer.Serialize()))
                    Fail("a secure answer reached its callback changed");
            },
            [&](const boost::system::error_code& reported)
            {
                ++failed;
                if (reported != error)
                    Fail("a failed secure request reached its callback with another error");
            });
        // The callbacks refer to locals of this pass of the loop, so they have to run before it
        // ends.
        g_dispatcher->RunAll();
        if (answered != (isCommand ? 1 : 0) || failed != (isCommand ? 0 : 1))
            Fail("a secure answer did not reach exactly its callback");
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qxfuzz::QuietLogs();
    if (!g_dispatcher)
        g_dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    // Without a first byte there is no reader to pick, and size - 1 below would wrap around to a
    // huge length.
    if (size == 0)
        return 0;
    Commands commands;
    std::vector<qxhelper::ByteArrayTuple> elements;
    // The result is ignored on purpose: when a length does not fit, the walk stops and the
    // elements before it are still used.
    qxfuzz::WalkLengthPrefixed(data + 1, size - 1,
                               [&commands, &elements](const std::uint8_t* element, std::size_t length)
                               {
                                   elements.push_back(qxhelper::CreateByteArrayTupleCopy(element, length));
                                   auto command = boost::make_shared<qxhelper::BCommand>();
                                   // An element that does not parse is left out of the commands,
                                   // so the first command is the first element that parses and not
                                   // necessarily the first of the input.
                                   if (command->TryDeserialize(elements.back()))
                                       commands.push_back(command);
                                   return true;
                               });
    // The remainder makes each value of the first byte pick a reader: 6 picks the login again, and
    // 11 leaves 5, the secure answers under default.
    switch (data[0] % 6)
    {
    case 0:
        Login(commands);
        break;
    case 1:
        SingleSignOn(commands);
        break;
    case 2:
        Profile(commands);
        break;
    case 3:
        Invitation(commands);
        break;
    case 4:
        MasterMessages(commands);
        break;
    default:
        SecureAnswers(elements);
        break;
    }
    // Empties the shared queue while this input is still the current one.
    g_dispatcher->RunAll();
    return 0;
}

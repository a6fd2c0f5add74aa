// What the account reads of the server's answers and pushes. The first byte
// picks the reader, the rest is a list of commands in their wire form, each
// with a 4-byte length before it (LengthPrefixedWalk.h):
//
//   0  the login exchange (AccountLogin): the answers to its steps in
//      order, matched to their requests by the account's response handler as
//      the sender does; the SRP challenge, the two-factor step and the final
//      answer with the account key blob under the password "pw-ann". An
//      exchange without a further answer ends by its time-out; every one
//      ends with exactly one result or one error.
//   1  single sign-on (SSOAuthentication): the answer to the query, then
//      notifications of the sign-on (the correlation id is 0x04030201).
//   2  the profile (AccountProfile): the command that completed the login,
//      then the server's profile pushes.
//   3  commands for the invitation handler (InvitationCommandHandler),
//      among them a message that carries a command of its own.
#include <cstdint>
#include <cstdlib>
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
#include "account/login/exchange/AccountLogin.h"
#include "account/login/credentials/LoginKey.h"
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

boost::shared_ptr<qxtestdispatch::ManualDispatcher> g_dispatcher;

// A sender whose requests are answered with the next commands of the input,
// through the response handler that reads the answers of the real sender.
class AnsweringSender : public ISender
{
public:
    AnsweringSender(const Commands& answers, boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                    std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
        : m_answers(answers),
          m_handler(CommandResponseHandler::Create(nullptr, std::move(dispatcher), std::move(timers)))
    {
    }

    bool SendCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                     FailureCallback onFailure) override
    {
        const std::uint32_t requestId = ++m_lastRequest;
        command.AddParamValue(qxhelper::BCmdParamRequestId, requestId);
        m_handler->RegisterRequest(requestId, command.GetCommandType(), std::move(onAnswer), std::move(onError),
                                   std::move(onFailure));
        if (m_next < m_answers.size())
        {
            // An answer names its request in parameter 1; one that names
            // none (or not in four bytes) stays as the server sent it.
            const auto answer = m_answers[m_next++];
            if (answer->GetParamValue<std::uint32_t>(1).first == 4)
                answer->AddParamValue(std::uint8_t(1), requestId);
            m_handler->HandleIpcCommand(answer);
        }
        return true;
    }
    bool SendSessionBuddyCommand(qxhelper::BCommand& command, AnswerCallback onAnswer, ErrorCallback onError,
                                 FailureCallback onFailure) override
    {
        return SendCommand(command, std::move(onAnswer), std::move(onError), std::move(onFailure));
    }
    bool SendSecureCommand(qxhelper::BCommand&, std::uint32_t, SecureAnswerCallback, SecureErrorCallback) override
    {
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

void Login(const Commands& answers)
{
    auto timers = std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();
    auto sender = std::make_shared<AnsweringSender>(answers, g_dispatcher, timers);
    auto key = std::make_shared<LoginKey>(true);
    key->SetLoginName(L"ann@example.org");
    key->SetPassword(L"pw-ann");
    key->SetTwoFactorCallback([](LoginKey::TwoFactorResponder responder) { responder(424242, false); });
    int outcomes = 0;
    auto login = std::make_shared<AccountLogin>(sender, g_dispatcher, g_dispatcher, key, 1, 1u, 0x0A0B0C0D, 0x11,
                                                0x22, std::make_shared<qxlogintest::RecordingLoginStatistics>(),
                                                false);
    login->Start([&outcomes](std::uint32_t, const qxhelper::ByteArrayTuple&,
                             const std::shared_ptr<qxencrypt::IBuddyDataEncryption>&,
                             const qxhelper::BCommandPtr&) { ++outcomes; },
                 [&outcomes](const ErrorCode&) { ++outcomes; });
    g_dispatcher->RunAll();
    // What is still unanswered times out.
    timers->Advance(boost::posix_time::seconds(CommandResponseHandler::LoginTimeoutSeconds + 1));
    g_dispatcher->RunAll();
    if (outcomes != 1)
        std::abort();
    sender->Shutdown();
}

void SingleSignOn(const Commands& commands)
{
    auto network = std::make_shared<qxsntest::ScriptedSecureNetwork>();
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
    if (!commands.empty() && network->SentCount() == 1)
        network->Answer(*commands[0]);
    if (answered > 1)
        std::abort();
    int outcomes = 0;
    sso->Start(L"ann@example.org", [&outcomes](const qxhelper::ByteArrayTuple&, const std::wstring&) { ++outcomes; },
               [&outcomes] { ++outcomes; });
    for (size_t i = 1; i < commands.size(); ++i)
        network->Deliver(*commands[i]);
}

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
    boost::shared_ptr<qxclientbase::IDispatcher> GetDispatcher() const override { return g_dispatcher; }
    bool VerifyIncomingCommand(const qxhelper::BCommandPtr&) const override { return false; }
    qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string&, std::uint32_t,
                                                     const boost::optional<std::uint32_t>&) const override
    {
        return qxencrypt::OnlineAuthToken();
    }
};

void Profile(const Commands& commands)
{
    auto session = std::make_shared<Session>();
    AccountProfile::AccountView view;
    view.GetSession = [session] { return std::static_pointer_cast<Account::IAccountSession>(session); };
    view.ConnectSessionCreated = [](AccountProfile::SessionHandler) { return boost::signals2::connection(); };
    auto profile = AccountProfile::CreateInstance(g_dispatcher, view, {});
    if (!profile)
        std::abort();
    for (size_t i = 0; i < commands.size(); ++i)
    {
        if (i == 0)
            session->connected(commands[i]);
        else
            profile->OnProfileCommand(commands[i]);
        g_dispatcher->RunAll();
    }
    (void)profile->GetDisplayName();
    (void)profile->GetEmail();
    (void)profile->GetValue114();
}

void Invitation(const Commands& commands)
{
    auto handler = InvitationCommandHandler::Create(g_dispatcher, nullptr);
    if (!handler)
        std::abort();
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qxfuzz::QuietLogs();
    if (!g_dispatcher)
        g_dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    if (size == 0)
        return 0;
    Commands commands;
    qxfuzz::WalkLengthPrefixed(data + 1, size - 1,
                               [&commands](const std::uint8_t* element, std::size_t length)
                               {
                                   auto command = boost::make_shared<qxhelper::BCommand>();
                                   if (command->TryDeserialize(qxhelper::CreateByteArrayTupleCopy(element, length)))
                                       commands.push_back(command);
                                   return true;
                               });
    switch (data[0] % 4)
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
    default:
        Invitation(commands);
        break;
    }
    g_dispatcher->RunAll();
    return 0;
}

// The account-info handler's answers, built from a fake account and sent
// through a recording IPC object. Over the link (who may ask, where answers
// go) see MessageBoxOverLink_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "configtool/handlers/AccountInfoCommandHandler.h"
#include "foundation/commands/BCommand.h"
#include "tests/configtool/FakeBackendRoot.h"
#include "tests/configtool/handlers/ProfiledAccount.h"
#include "tests/support/DeviceServicePeer.h"
#include "tests/support/FakeProfile.h"
#include "tests/support/FullRightsCompany.h"
#include "tests/support/LogCapture.h"

using qxmodellocator::Detail::AccountInfoCommandHandler;
using qxpeers::BytesToHex;
using qxpeers::HexU32;

namespace
{

// Records what the account-info handler sends, so that the tests can look at destination, type,
// class and raw parameter bytes. The fixture wires the handler to this recorder and to a fake
// backend root holding a logged-in account. A test builds a request, mostly calls the handler's
// method for it directly, and reads the answer from the recorded list. Tests that send repeatedly
// and look at the first entry have to clear that list in between.
class RecordingIpc : public qxinterprocessbase::IInterProcessBase
{
public:
    struct Sent
    {
        qxhelper::BCommand command;
        std::uint32_t destination;
    };
    std::vector<Sent> sent;

    std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destination,
                              const qxinterprocessbase::AnswerCallback& callback, std::uint32_t timeout,
                              bool onlyIfRunning) override
    {
        // Answers expect no reply themselves: no callback, no timeout, and no condition that the
        // receiver is running.
        EXPECT_FALSE(callback);
        EXPECT_EQ(0u, timeout);
        EXPECT_FALSE(onlyIfRunning);
        sent.push_back({command, destination});
        return 1;
    }
    // Registration is ignored; the tests call the handler themselves.
    void RegisterHandlerForCommand(std::uint8_t, const std::set<std::uint8_t>&,
                                   const qxinterprocessbase::PrioritizedHandler&) override
    {
    }
};

// Gives a parameter's raw bytes as hex, two digits for each byte, so that length and terminators
// are compared too. GetParam returns the size first and the data second, the reverse of what
// BytesToHex takes.
std::string Hex(const qxhelper::BCommand& command, std::uint8_t id)
{
    const auto bytes = command.GetParam(id);
    return BytesToHex(std::get<1>(bytes).get(), std::get<0>(bytes));
}

qxhelper::BCommandPtr Request(std::uint8_t type, std::uint8_t commandClass, std::uint32_t requestId)
{
    auto command = boost::make_shared<qxhelper::BCommand>(type, commandClass, qxhelper::BCommandConstPtr());
    command->AddParamValue(qxhelper::BCmdParamRequestId, requestId);
    return command;
}

class AccountInfo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        account->id = 4711;
        account->profile = std::make_shared<qxtestprofile::FakeProfile>(L"Alice B");
        account->company = std::make_shared<qxtestcompany::FullRightsCompany>(17);
        // The reported account id depends on the login state, so the state is set here and not
        // left to the fake's default.
        account->EmitLoginState(qxguibackend::Account::LoginState::LoggedIn);
        root->account = account;
    }

    // Builds a full account query. With withClientType false, parameter 6 is left out altogether
    // and clientType is ignored, which is different from sending a zero.
    qxhelper::BCommandPtr Query(std::uint32_t clientType, bool withClientType = true)
    {
        auto query = Request(33, 2, 0x900);
        query->AddParamString(2, L"guid-1");
        query->AddParamValue(5, std::uint32_t(0xABCD));
        if (withClientType)
            query->AddParamValue(6, clientType);
        query->AddParamValue(252, std::uint32_t(0x51));
        return query;
    }

    std::shared_ptr<RecordingIpc> ipc = std::make_shared<RecordingIpc>();
    std::shared_ptr<qxconfigtooltest::FakeBackendRoot> root = std::make_shared<qxconfigtooltest::FakeBackendRoot>();
    std::shared_ptr<qxhandlertest::ProfiledAccount> account = std::make_shared<qxhandlertest::ProfiledAccount>();
    // Declared last because Create needs ipc and root, and members are initialised in the order of
    // declaration. It runs before SetUp, when the root has no account yet, so the handler has to
    // ask the root for the account later.
    std::shared_ptr<AccountInfoCommandHandler> handler = AccountInfoCommandHandler::Create(ipc, root);
};

TEST_F(AccountInfo, InfoRequestIsAnsweredWithAnEmptyAccountToTheNamedProcess)
{
    auto request = Request(37, 1, 0x321);
    request->AddParamValue(1, std::uint32_t(8));
    handler->HandleAccountInfoRequest(request);
    ASSERT_EQ(1u, ipc->sent.size());
    const auto& answer = ipc->sent[0].command;
    EXPECT_EQ(8u, ipc->sent[0].destination);
    EXPECT_EQ(37, answer.GetCommandType());
    EXPECT_EQ(1, answer.GetCommandClass());
    EXPECT_EQ(HexU32(0x321), Hex(answer, 250));
    // The empty fields are present: four zero bytes in parameter 2, and two zero bytes each in 3
    // and 4.
    EXPECT_EQ("00000000", Hex(answer, 2));
    EXPECT_EQ("0000", Hex(answer, 3));
    EXPECT_EQ("0000", Hex(answer, 4));

    // The same request with parameter 2 set to 5 gets no answer, so the count stays at the 1 from
    // the first request.
    auto refused = Request(37, 1, 0x322);
    refused->AddParamValue(1, std::uint32_t(8));
    refused->AddParamValue(2, std::uint32_t(5));
    handler->HandleAccountInfoRequest(refused);
    EXPECT_EQ(1u, ipc->sent.size());
}

TEST_F(AccountInfo, QueryIsAnsweredWithTheAccountToTheDeviceService)
{
    handler->HandleAccountQueryCmd(Query(1));
    ASSERT_EQ(1u, ipc->sent.size());
    const auto& answer = ipc->sent[0].command;
    // The query names no receiver; destination 1 is the handler's own choice, unlike the info
    // request, whose parameter 1 decides it.
    EXPECT_EQ(1u, ipc->sent[0].destination);
    EXPECT_EQ(16, answer.GetCommandType());
    EXPECT_EQ(8, answer.GetCommandClass());
    // The query's request id 0x900 is not sent back. What the asker gets back instead are its
    // values 0xABCD in parameter 100 and 0x51 in 252.
    EXPECT_FALSE(answer.HasParam(250));
    EXPECT_EQ(HexU32(4711), Hex(answer, 101));
    EXPECT_EQ(HexU32(0xABCD), Hex(answer, 100));
    // The GUID arrives as wide text and leaves as six single bytes without a terminator, while the
    // display name is compared in wide form.
    EXPECT_EQ(BytesToHex(reinterpret_cast<const std::uint8_t*>("guid-1"), 6), Hex(answer, 104));
    EXPECT_EQ(qxpeers::HexWide("Alice B"), Hex(answer, 103));
    EXPECT_EQ(HexU32(17), Hex(answer, 102));
    EXPECT_EQ(HexU32(3), Hex(answer, 105));
    EXPECT_EQ(HexU32(0x51), Hex(answer, 252));
    EXPECT_FALSE(answer.HasParam(106));
    EXPECT_FALSE(answer.HasParam(17));
}

TEST_F(AccountInfo, ClientTypesMapAndCompanyZeroIsLeftOut)
{
    struct Case
    {
        std::uint32_t queried;
        bool present;
        std::uint32_t answered;
    };
    // Client type 1 is answered with 3, and 2 to 4 with 1. The others tried here, 5, 0 and the
    // largest value, give 0, and so does a query without the parameter.
    const Case cases[] = {{1, true, 3}, {2, true, 1}, {3, true, 1},          {4, true, 1},
                          {5, true, 0}, {0, true, 0}, {0xFFFFFFFF, true, 0}, {0, false, 0}};
    for (const auto& c : cases)
    {
        ipc->sent.clear();
        handler->HandleAccountQueryCmd(Query(c.queried, c.present));
        ASSERT_EQ(1u, ipc->sent.size());
        EXPECT_EQ(HexU32(c.answered), Hex(ipc->sent[0].command, 105)) << c.queried << " " << c.present;
    }

    // A company id of 0 leaves parameter 102 out of the answer; it is not sent as a zero.
    ipc->sent.clear();
    account->company = std::make_shared<qxtestcompany::FullRightsCompany>(0);
    handler->HandleAccountQueryCmd(Query(1));
    ASSERT_EQ(1u, ipc->sent.size());
    EXPECT_FALSE(ipc->sent[0].command.HasParam(102));
}

TEST_F(AccountInfo, AccountIdOnlyWhileALoginHoldsIt)
{
    struct Case
    {
        qxguibackend::Account::LoginState state;
        std::uint32_t id;
    };
    // The test leaves account->id at 4711 throughout, so the zeros come from the login state
    // alone. A login still in progress already reports the id.
    const Case cases[] = {{qxguibackend::Account::LoginState::LoggedIn, 4711},
                          {qxguibackend::Account::LoginState::LoggingIn, 4711},
                          {qxguibackend::Account::LoginState::LoggedOut, 0},
                          {qxguibackend::Account::LoginState::LoggedOutOffline, 0}};
    for (const auto& c : cases)
    {
        ipc->sent.clear();
        account->EmitLoginState(c.state);
        handler->HandleAccountQueryCmd(Query(1));
        ASSERT_EQ(1u, ipc->sent.size());
        EXPECT_EQ(HexU32(c.id), Hex(ipc->sent[0].command, 101)) << static_cast<int>(c.state);
    }
}

TEST_F(AccountInfo, MissingProfileOrCompanyIsLoggedAndTheGuidIsText)
{
    // Has to exist before the first query, as it is asked for the lines logged since then.
    qxtestlog::LogCapture log;
    account->profile = nullptr;
    handler->HandleAccountQueryCmd(Query(1));
    EXPECT_TRUE(log.Contains("HandleAccountQueryCmd - no AccountProfile")) << log.Since();
    account->profile = std::make_shared<qxtestprofile::FakeProfile>(L"Alice B");
    account->company = nullptr;
    handler->HandleAccountQueryCmd(Query(1));
    EXPECT_TRUE(log.Contains("HandleAccountQueryCmd - no Company object")) << log.Since();
    // Neither query sent a partial answer: a missing profile or company stops it before anything
    // goes out.
    EXPECT_TRUE(ipc->sent.empty());
    root->account = nullptr;
    handler->HandleAccountQueryCmd(Query(1));
    EXPECT_TRUE(ipc->sent.empty());

    // The wire's text drops a broken surrogate pair before the GUID is
    // converted, so what is left goes out as valid UTF-8.
    root->account = account;
    account->company = std::make_shared<qxtestcompany::FullRightsCompany>(17);
    auto query = Request(33, 2, 0x902);
    // Read as little-endian 16-bit units this is g, the high surrogate D800, x and a terminator.
    // The surrogate is not followed by a low one, and the x goes with it, so only the byte 67 is
    // left. The length 8 is given because of the embedded zeros.
    query->AddParam(2, "g\x00\x00\xD8x\x00\x00\x00", 8);
    handler->HandleAccountQueryCmd(query);
    ASSERT_EQ(1u, ipc->sent.size());
    EXPECT_EQ("67", Hex(ipc->sent[0].command, 104));

    // An absent GUID is an empty one.
    ipc->sent.clear();
    auto noGuid = Request(33, 2, 0x901);
    handler->HandleAccountQueryCmd(noGuid);
    ASSERT_EQ(1u, ipc->sent.size());
    // Parameter 104 is still sent, with no bytes in it, so a receiver finds it in either case.
    EXPECT_TRUE(ipc->sent[0].command.HasParam(104));
    EXPECT_EQ("", Hex(ipc->sent[0].command, 104));
}

TEST_F(AccountInfo, OnlyItsCommandsAreTakenAndOnlyFromAnnouncedPeers)
{
    qxinterprocessbase::HandledCommands handled;
    handler->GetHandledCommands(handled);
    // The first index is the command class: type 37 belongs to class 1 and type 33 to class 2.
    EXPECT_EQ((std::set<std::uint8_t>{37}), handled[1][4]);
    EXPECT_EQ((std::set<std::uint8_t>{33}), handled[2][4]);

    // Type and class have to match as a pair; here the two known types are swapped between the
    // classes and both are refused.
    EXPECT_FALSE(handler->HandleIpcCommand(Request(37, 2, 1)));
    EXPECT_FALSE(handler->HandleIpcCommand(Request(33, 1, 1)));
    // This IPC object is not a link, so no peer is known: taken and dropped.
    qxtestlog::LogCapture log;
    auto request = Request(37, 1, 2);
    request->AddParamValue(1, std::uint32_t(8));
    request->AddParamValue(qxhelper::BCmdParamIpcLinkStamp, std::uint32_t(1));
    EXPECT_TRUE(handler->HandleIpcCommand(request));
    // Nothing was queued for the front end, so the request was dropped within the call itself.
    EXPECT_EQ(0, root->frontend->RunAll());
    EXPECT_TRUE(log.Contains("not an announced peer")) << log.Since();

    // Once the fixture has let go of the root, type 37 of class 1 is no longer taken, although it
    // was just above.
    root.reset();
    EXPECT_FALSE(handler->HandleIpcCommand(Request(37, 1, 3)));
}

} // namespace

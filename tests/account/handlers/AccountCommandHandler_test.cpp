// The handler of pushed account commands, made through its factory: commands
// that the stand-in device service pushes over the link reach the function
// the account installed for their type, on the account's dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/handlers/AccountCommandHandler.h"
#include "account/handlers/AccountCommandHandlerFactory.h"
#include "foundation/commands/BCommand.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RegistrationRecordingIpc.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::Detail::AccountCommandHandler;
using qxguibackend::Detail::AccountCommandHandlerFactory;
using qxguibackend::Detail::IAccountCommandHandler;
using qxpeers::ToolIpcSession;

namespace
{

constexpr auto kWait = std::chrono::seconds(20);
const std::string kReloginLine = "!  AccountCommandHandler::HandleAccountSessionIdNotFound: relogin";

using qxtestlog::Occurrences;

// Which installed function ran for which command type, and whether it ran
// on the dispatcher.
struct Calls
{
    void Install(IAccountCommandHandler& handler, qxtestdispatch::ManualDispatcher& dispatcher)
    {
        handler.SetReloginHandler([this, &dispatcher] { Note("relogin", 0, dispatcher); });
        handler.SetRemoteLogoutHandler(
            [this, &dispatcher](const qxhelper::BCommandPtr& c) { Note("logout", c->GetCommandType(), dispatcher); });
        handler.SetProfileUpdateHandler(
            [this, &dispatcher](const qxhelper::BCommandPtr& c) { Note("profile", c->GetCommandType(), dispatcher); });
        handler.SetCompanyUpdateHandler(
            [this, &dispatcher](const qxhelper::BCommandPtr& c) { Note("company", c->GetCommandType(), dispatcher); });
    }
    void Note(const std::string& function, int type, qxtestdispatch::ManualDispatcher& dispatcher)
    {
        std::lock_guard<std::mutex> guard(lock);
        ran.push_back(function + (type != 0 ? " " + std::to_string(type) : std::string()));
        offDispatcher += dispatcher.IsCurrent() ? 0 : 1;
    }
    std::mutex lock;
    std::vector<std::string> ran;
    int offDispatcher = 0;
};

using CountingIpc = qxpeers::RegistrationRecordingIpc;

} // namespace

// These read the log through LogCapture, so they come before the tests over
// the link, whose program settings send the log elsewhere for the rest of a
// run of the whole program.
TEST(AccountCommandHandler, FactoryWithGoneIpcOrDispatcherMakesNothing)
{
    qxtestlog::LogCapture log;
    CountingIpc ipc;
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    {
        // The IPC object is gone for the factory (it never owned it).
        auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
        AccountCommandHandlerFactory factory(owner, dispatcher);
        owner.reset();
        log.Mark();
        EXPECT_FALSE(factory.CreateAccountCommandHandler());
        const auto lines = log.Lines();
        ASSERT_EQ(1u, lines.size()) << log.Since();
        EXPECT_NE(std::string::npos, lines[0].find("!!!CreateAccountCommandHandler: IPC expired")) << lines[0];
        EXPECT_TRUE(ipc.registrations.empty());
    }
    {
        auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
        auto gone = boost::make_shared<qxtestdispatch::ManualDispatcher>();
        AccountCommandHandlerFactory factory(owner, gone);
        gone.reset();
        log.Mark();
        EXPECT_FALSE(factory.CreateAccountCommandHandler());
        const auto lines = log.Lines();
        ASSERT_EQ(1u, lines.size()) << log.Since();
        EXPECT_NE(std::string::npos, lines[0].find("!!!CreateAccountCommandHandler: dispatcher expired")) << lines[0];
        EXPECT_TRUE(ipc.registrations.empty());
    }
    EXPECT_EQ(0, dispatcher->Posted());
}

TEST(AccountCommandHandler, EveryCallRegistersAFreshHandlerWeakly)
{
    CountingIpc ipc;
    auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    AccountCommandHandlerFactory factory(owner, dispatcher);

    auto first = factory.CreateAccountCommandHandler();
    auto second = factory.CreateAccountCommandHandler();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    ASSERT_EQ(2u, ipc.registrations.size());
    for (const auto& r : ipc.registrations)
    {
        EXPECT_EQ(3, r.commandClass);
        EXPECT_EQ((std::set<std::uint8_t>{16, 82, 90, 99, 106}), r.types);
        EXPECT_EQ(qxinterprocessbase::DefaultHandlerPriority, r.handler.priority);
    }
    // The IPC object keeps them only weakly; the factory keeps none.
    first.reset();
    EXPECT_TRUE(ipc.registrations[0].handler.handler.expired());
    EXPECT_FALSE(ipc.registrations[1].handler.handler.expired());
}

TEST(AccountCommandHandler, RoutingDetails)
{
    qxtestlog::LogCapture log;
    CountingIpc ipc;
    auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    const auto command = [](std::uint8_t type) {
        auto c = boost::make_shared<qxhelper::BCommand>(type);
        c->SetCommandClass(3);
        return c;
    };

    // Without a dispatcher no command is taken, so other handlers may try.
    EXPECT_FALSE(AccountCommandHandler::Create({}, dispatcher));
    const auto idle = AccountCommandHandler::Create(owner, {});
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->HandleIpcCommand(command(99)));

    auto handler = AccountCommandHandler::Create(owner, dispatcher);
    Calls calls;
    calls.Install(*handler, *dispatcher);

    // 106 relogs in without a line; 82 writes it; other types are taken and dropped.
    log.Mark();
    EXPECT_TRUE(handler->HandleIpcCommand(command(106)));
    EXPECT_TRUE(handler->HandleIpcCommand(command(31)));
    dispatcher->RunAll();
    EXPECT_EQ(std::vector<std::string>{"relogin"}, calls.ran);
    EXPECT_EQ(0u, log.Count("HandleAccountSessionIdNotFound"));

    // A replaced function gets the next command; the old one does not.
    int replaced = 0;
    handler->SetRemoteLogoutHandler([&](const qxhelper::BCommandPtr&) { ++replaced; });
    EXPECT_TRUE(handler->HandleIpcCommand(command(99)));
    // A posted job keeps the handler alive after the account dropped it.
    std::weak_ptr<AccountCommandHandler> weak = handler;
    handler.reset();
    EXPECT_FALSE(weak.expired());
    dispatcher->RunAll();
    EXPECT_EQ(1, replaced);
    EXPECT_EQ(std::vector<std::string>{"relogin"}, calls.ran);
    EXPECT_TRUE(weak.expired());
}

TEST(AccountCommandHandler, PushedCommandsReachTheirFunctionsOnTheDispatcher)
{
    ToolIpcSession link(qxpeers::MakeToolSettings());
    ASSERT_TRUE(link.Connect()) << link.Diagnostics();
    auto& service = link.Service();
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), kWait)) << link.Diagnostics();

    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    AccountCommandHandlerFactory factory(link.Ipc(), dispatcher);
    const std::shared_ptr<IAccountCommandHandler> handler = factory.CreateAccountCommandHandler();
    ASSERT_TRUE(handler);
    Calls calls;
    calls.Install(*handler, *dispatcher);

    // The service pushes them with and without the session parameters: the
    // handler routes by type only; checking the session is for the function.
    service.Control(R"({"op":"account_identity","account":7,"session":8,"secret":"00112233445566778899aabbccddeeff"})");
    for (const char* push : {R"("type":82,"identity":"none")", R"("type":106,"identity":"none")",
                             R"("type":99)", R"("type":16,"identity":"wrong_session")", R"("type":90)"})
        service.Control(std::string(R"({"op":"account_push",)") + push + "}");

    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return dispatcher->Posted() == 5; }, kWait)) << link.Diagnostics();
    {
        std::lock_guard<std::mutex> guard(calls.lock);
        EXPECT_TRUE(calls.ran.empty()) << "nothing runs before the dispatcher does";
    }
    EXPECT_EQ(5, dispatcher->RunAll());
    EXPECT_EQ((std::vector<std::string>{"relogin", "relogin", "logout 99", "profile 16", "company 90"}), calls.ran);
    EXPECT_EQ(0, calls.offDispatcher);
    EXPECT_EQ(1u, Occurrences(link.Log(), kReloginLine)) << link.Log();
    EXPECT_EQ(0u, Occurrences(link.Log(), "not handled")) << link.Log();
}

TEST(AccountCommandHandler, WithoutInstalledFunctionsPushesAreConsumed)
{
    ToolIpcSession link(qxpeers::MakeToolSettings());
    ASSERT_TRUE(link.Connect()) << link.Diagnostics();
    auto& service = link.Service();
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), kWait)) << link.Diagnostics();

    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    AccountCommandHandlerFactory factory(link.Ipc(), dispatcher);
    const auto handler = factory.CreateAccountCommandHandler();
    ASSERT_TRUE(handler);

    for (const int type : {82, 106, 99, 16, 90})
        service.Control(R"({"op":"account_push","type":)" + std::to_string(type) + R"(,"identity":"none"})");
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return dispatcher->Posted() == 5; }, kWait)) << link.Diagnostics();
    EXPECT_EQ(5, dispatcher->RunAll());
    // Taken by the handler, so the IPC object does not report them unhandled.
    EXPECT_EQ(0u, Occurrences(link.Log(), "not handled")) << link.Log();
    EXPECT_EQ(1u, Occurrences(link.Log(), kReloginLine)) << link.Log();
}

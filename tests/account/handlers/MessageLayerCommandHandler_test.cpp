// The master-message handler: messages to the client of kind 6 go to the
// signal of their mode (30) on the dispatcher; a missing or unknown mode is
// only logged. First with commands handed to it as the link would, then with
// pushes of the stand-in device service.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/handlers/MessageLayerCommandHandler.h"
#include "foundation/commands/BCommand.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RegistrationRecordingIpc.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::Detail::MessageLayerCommandHandler;
using qxpeers::ToolIpcSession;
using qxtestlog::Occurrences;

namespace
{

// Upper bound for each wait on the link: first for the connection, then for the five pushes to be
// posted.
constexpr auto kMessageLayerWait = std::chrono::seconds(20);
const std::string kNoModeLine = "   MessageLayerCommandHandler::HandleMasterMessage(): No mode info in MasterMessage.";
// The text includes the mode number, so a line that names a mode other than 3 does not match.
const std::string kInvalidModeLine =
    "   MessageLayerCommandHandler::HandleMasterMessage(): Invalid mode (3) in MasterMessage.";

// What the two signals delivered, in order.
struct MessageLayerEmitted
{
    // Both slots keep a pointer to this object and a reference to the dispatcher, so both must
    // outlive the connections or the slots must be disconnected first.
    void Connect(MessageLayerCommandHandler& handler, qxtestdispatch::ManualDispatcher& dispatcher)
    {
        handler.MasterMessageReceived.connect(
            [this, &dispatcher](const qxhelper::BCommand& c)
            {
                std::lock_guard<std::mutex> guard(lock);
                // Parameter 9 serves as a marker that tells the messages apart: one sent with mode
                // 1 and {9, 11} is recorded as "mode 1: 11".
                got.push_back("mode 1: " + std::to_string(c.GetParamValue<std::int32_t>(9).second));
                // Counts deliveries made outside the dispatcher's run; the tests expect it to stay
                // 0.
                offDispatcher += dispatcher.IsCurrent() ? 0 : 1;
            });
        handler.MasterMessageWithResultReceived.connect(
            [this, &dispatcher](const qxhelper::BCommand& c, qxclientbase::BCommandCallback::CallbackResult result)
            {
                std::lock_guard<std::mutex> guard(lock);
                got.push_back("mode 2: " + std::to_string(c.GetParamValue<std::int32_t>(9).second) + ", result " +
                              std::to_string(static_cast<int>(result)));
                offDispatcher += dispatcher.IsCurrent() ? 0 : 1;
            });
    }
    std::mutex lock;
    std::vector<std::string> got;
    int offDispatcher = 0;
};

// Adds each value as a 32-bit integer. A parameter of another width has to be added to the
// returned command afterwards, as the one-byte mode is below.
qxhelper::BCommandPtr MessageLayerMessage(std::uint8_t type, const std::map<std::uint8_t, std::int32_t>& values)
{
    auto command = boost::make_shared<qxhelper::BCommand>(type);
    command->SetCommandClass(3);
    for (const auto& v : values)
        command->AddParamValue(v.first, v.second);
    return command;
}

} // namespace

// These read the log through LogCapture, so they come before the test over
// the link, whose program settings send the log elsewhere.
TEST(MessageLayerCommandHandler, RegistersForType31Weakly)
{
    qxpeers::RegistrationRecordingIpc ipc;
    // The deleter does nothing because ipc lives on the stack; ipc is declared first, so it
    // outlives this pointer.
    auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();

    EXPECT_FALSE(MessageLayerCommandHandler::Create({}, owner)) << "no dispatcher, no handler";
    auto handler = MessageLayerCommandHandler::Create(dispatcher, owner);
    ASSERT_TRUE(handler);
    // One registration after two calls of Create also shows that the refused call registered
    // nothing.
    ASSERT_EQ(1u, ipc.registrations.size());
    EXPECT_EQ(3, ipc.registrations[0].commandClass);
    EXPECT_EQ((std::set<std::uint8_t>{31}), ipc.registrations[0].types);
    EXPECT_EQ(4, ipc.registrations[0].handler.priority);
    handler.reset();
    // The registration holds the handler weakly: once the only owner lets go, the entry remains
    // but its pointer has expired.
    EXPECT_TRUE(ipc.registrations[0].handler.handler.expired());
}

// One handler serves all rows. A row connects its own recorder, hands over one message, runs the
// dispatcher and disconnects, so nothing of one row shows up in the next.
TEST(MessageLayerCommandHandler, MasterMessagesByMode)
{
    qxtestlog::LogCapture log;
    qxpeers::RegistrationRecordingIpc ipc;
    auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    auto handler = MessageLayerCommandHandler::Create(dispatcher, owner);
    ASSERT_TRUE(handler);

    // Parameter 30 is present here but one byte wide, while the other rows store it in 32 bits.
    // The handler must treat it as missing and log the no-mode line, not deliver it as mode 1.
    auto shortMode = MessageLayerMessage(31, {{7, 6}, {9, 6}});
    shortMode->AddParamValue(30, std::uint8_t(1));
    const struct
    {
        const char* name;
        qxhelper::BCommandPtr message;
        std::vector<std::string> got;
        // Null means the row must log nothing at all; otherwise exactly one line is expected, and
        // it must contain this text.
        const std::string* line;
    } cases[] = {
        {"mode 1", MessageLayerMessage(31, {{7, 6}, {30, 1}, {9, 1}}), {"mode 1: 1"}, nullptr},
        {"mode 2", MessageLayerMessage(31, {{7, 6}, {30, 2}, {9, 2}}), {"mode 2: 2, result 0"}, nullptr},
        {"mode 3", MessageLayerMessage(31, {{7, 6}, {30, 3}, {9, 3}}), {}, &kInvalidModeLine},
        {"no mode", MessageLayerMessage(31, {{7, 6}, {9, 4}}), {}, &kNoModeLine},
        {"a mode of one byte is none", shortMode, {}, &kNoModeLine},
        {"kind 5", MessageLayerMessage(31, {{7, 5}, {30, 1}}), {}, nullptr},
        {"kind 16 is not ours", MessageLayerMessage(31, {{7, 16}, {30, 1}}), {}, nullptr},
        {"no kind", MessageLayerMessage(31, {{30, 1}}), {}, nullptr},
        {"another type", MessageLayerMessage(72, {{7, 6}, {30, 1}}), {}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MessageLayerEmitted emitted;
        emitted.Connect(*handler, *dispatcher);
        log.Mark();
        EXPECT_TRUE(handler->HandleIpcCommand(c.message)) << "every command is taken";
        // HandleIpcCommand only queues the work, so no signal may have fired yet.
        EXPECT_TRUE(emitted.got.empty()) << "nothing runs before the dispatcher";
        // One task is posted for every row, also for those whose message is ignored in the end,
        // such as kind 5 or type 72.
        EXPECT_EQ(1, dispatcher->RunAll());
        // The slots point into emitted, which goes out of scope with this pass, while the handler
        // and its signals live on.
        handler->MasterMessageReceived.disconnect_all_slots();
        handler->MasterMessageWithResultReceived.disconnect_all_slots();
        EXPECT_EQ(c.got, emitted.got);
        EXPECT_EQ(0, emitted.offDispatcher);
        const auto lines = log.Lines();
        if (c.line == nullptr)
        {
            EXPECT_TRUE(lines.empty()) << log.Since();
        }
        else
        {
            // Stops the test here if there is no line, since lines[0] is read next.
            ASSERT_EQ(1u, lines.size()) << log.Since();
            EXPECT_NE(std::string::npos, lines[0].find(*c.line)) << lines[0];
        }
    }

    // A command that arrives after the handler was released is dropped.
    MessageLayerEmitted late;
    late.Connect(*handler, *dispatcher);
    // Mode 3 is chosen because handling it writes a log line: an empty log after the run shows
    // that the queued task did not reach the handler, which an empty list of signals alone would
    // not prove.
    EXPECT_TRUE(handler->HandleIpcCommand(MessageLayerMessage(31, {{7, 6}, {30, 3}})));
    // The release falls between the queuing and the run, so the task finds its handler gone.
    handler.reset();
    log.Mark();
    EXPECT_EQ(1, dispatcher->RunAll());
    EXPECT_TRUE(late.got.empty());
    EXPECT_TRUE(log.Lines().empty()) << log.Since();
}

TEST(MessageLayerCommandHandler, PushedMasterMessagesOverTheLink)
{
    ToolIpcSession link(qxpeers::MakeToolSettings());
    ASSERT_TRUE(link.Connect()) << link.Diagnostics();
    auto& service = link.Service();
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), kMessageLayerWait)) << link.Diagnostics();

    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    // The handler has to be registered before the first push, or the pushes would arrive with
    // nobody to take them.
    auto handler = MessageLayerCommandHandler::Create(dispatcher, link.Ipc());
    ASSERT_TRUE(handler);
    MessageLayerEmitted emitted;
    emitted.Connect(*handler, *dispatcher);

    // The markers 11 to 15 identify the pushes: 11 and 12 are delivered, 13 has an invalid mode,
    // 14 has none, and 15 is of kind 5 and is dropped without a log line.
    for (const char* push : {R"("u32s":{"7":6,"30":1,"9":11})", R"("u32s":{"7":6,"30":2,"9":12})",
                             R"("u32s":{"7":6,"30":3,"9":13})", R"("u32s":{"7":6,"9":14})",
                             R"("u32s":{"7":5,"30":1,"9":15})"})
        service.Control(std::string(R"({"op":"account_push","type":31,"identity":"none",)") + push + "}");
    // The pushes arrive asynchronously, so the test waits until all five are posted before it runs
    // any. The dropped one counts too, because the kind does not keep a command from being posted.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return dispatcher->Posted() == 5; }, kMessageLayerWait)) << link.Diagnostics();
    EXPECT_EQ(5, dispatcher->RunAll());

    EXPECT_EQ((std::vector<std::string>{"mode 1: 11", "mode 2: 12, result 0"}), emitted.got);
    EXPECT_EQ(0, emitted.offDispatcher);
    const std::string log = link.Log();
    EXPECT_EQ(1u, Occurrences(log, kInvalidModeLine)) << log;
    EXPECT_EQ(1u, Occurrences(log, kNoModeLine)) << log;
    // Even the push of kind 5 counts as taken, so the link must not report any of the five as
    // unhandled.
    EXPECT_EQ(0u, Occurrences(log, "not handled")) << log;
}

// The invitation handler: type-72 commands are offered as received, messages
// to the client of kind 16 give the command they carry with the message's
// value in parameter 4. First with commands handed to it as the link would,
// then with pushes of the stand-in device service, whose carried commands are
// encoded by its own codec.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/handlers/InvitationCommandHandler.h"
#include "account/handlers/MessageLayerCommandHandler.h"
#include "foundation/commands/BCommand.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RegistrationRecordingIpc.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::Detail::InvitationCommandHandler;
using qxguibackend::Detail::MessageLayerCommandHandler;
using qxpeers::ToolIpcSession;
using qxtestlog::Occurrences;

namespace
{

constexpr auto kInvitationWait = std::chrono::seconds(20);
// Looked for as part of a logged line, so whatever the log puts around it does not matter.
const std::string kOverrideLine = "!! HandleMessageToClientCommand: Received unexpected parameter, overriding!";
// Ends where the exception's own text begins; that text is left unchecked.
const std::string kDeserializeLine =
    "!! InvitationCommandHandler::HandleMessageToClientCommand(): deserialize Brackwell command exception: ";

// What the two signals delivered, in order, and on which thread.
struct Emitted
{
    // The slots keep references to this object and to the dispatcher. Both must outlive the
    // connections, or the slots must be disconnected first.
    void Connect(InvitationCommandHandler& handler, qxtestdispatch::ManualDispatcher& dispatcher)
    {
        handler.InvitationCommandReceived.connect([this, &dispatcher](const qxhelper::BCommand& c)
                                                  { Note("invitation", c, dispatcher); });
        handler.BrackwellCommandReceived.connect([this, &dispatcher](const qxhelper::BCommand& c)
                                                 { Note("carried", c, dispatcher); });
    }
    void Note(const std::string& signal, const qxhelper::BCommand& command, qxtestdispatch::ManualDispatcher& dispatcher)
    {
        // The slots write under the lock; the tests read the lists without it, after RunAll has
        // returned.
        std::lock_guard<std::mutex> guard(lock);
        signals.push_back(signal);
        commands.push_back(command);
        // Counts the signals that were raised outside the dispatcher. The tests expect this to
        // stay zero.
        offDispatcher += dispatcher.IsCurrent() ? 0 : 1;
    }
    std::mutex lock;
    std::vector<std::string> signals;
    std::vector<qxhelper::BCommand> commands;
    int offDispatcher = 0;
};

// Builds a class 3 message with its numbers as four-byte values. A null carried pointer leaves
// parameter 34 out, whereas a pointer to an empty tuple adds it without content; the two are
// separate cases below.
qxhelper::BCommandPtr Message(std::uint8_t type, const std::map<std::uint8_t, std::int32_t>& values,
                              const qxhelper::ByteArrayTuple* carried = nullptr)
{
    auto command = boost::make_shared<qxhelper::BCommand>(type);
    command->SetCommandClass(3);
    for (const auto& v : values)
        command->AddParamValue(v.first, v.second);
    if (carried != nullptr)
        command->AddParamByteArray(34, *carried);
    return command;
}

// The serialised command that goes into parameter 34: type 40, class 3, "abc" in parameter 1. With
// withParam4 it already has a 9 in parameter 4, the place where the handler puts the message's
// value.
qxhelper::ByteArrayTuple Carried(bool withParam4)
{
    qxhelper::BCommand carried(40);
    carried.SetCommandClass(3);
    carried.AddParamByteString(1, "abc");
    if (withParam4)
        carried.AddParamValue(4, std::int32_t(9));
    return carried.Serialize();
}

// The tuple is a length followed by a buffer. Without a buffer the result is an empty string, so a
// missing parameter compares unequal instead of being read through a null pointer.
std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    return std::get<1>(bytes) ? qxpeers::BytesToHex(std::get<1>(bytes).get(), std::get<0>(bytes)) : std::string();
}

} // namespace

// These read the log through LogCapture, so they come before the tests over
// the link, whose program settings send the log elsewhere.
TEST(InvitationCommandHandler, RegistersForBothTypesWeakly)
{
    qxpeers::RegistrationRecordingIpc ipc;
    // The empty deleter lets the handler take a shared pointer to an object on the stack. The IPC
    // object is declared first, so it is destroyed after this pointer.
    auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();

    EXPECT_FALSE(InvitationCommandHandler::Create({}, owner)) << "no dispatcher, no handler";
    // Create must check the dispatcher before it registers, or a refused handler would leave an
    // entry behind.
    EXPECT_TRUE(ipc.registrations.empty());

    auto handler = InvitationCommandHandler::Create(dispatcher, owner);
    ASSERT_TRUE(handler);
    ASSERT_EQ(1u, ipc.registrations.size());
    EXPECT_EQ(3, ipc.registrations[0].commandClass);
    EXPECT_EQ((std::set<std::uint8_t>{31, 72}), ipc.registrations[0].types);
    EXPECT_EQ(4, ipc.registrations[0].handler.priority);
    handler.reset();
    // The registration does not keep the handler alive: once its owner lets go, the weak reference
    // has expired.
    EXPECT_TRUE(ipc.registrations[0].handler.handler.expired());
}

TEST(InvitationCommandHandler, MessagesToTheClientByKind)
{
    qxtestlog::LogCapture log;
    qxpeers::RegistrationRecordingIpc ipc;
    auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    auto handler = InvitationCommandHandler::Create(dispatcher, owner);
    ASSERT_TRUE(handler);

    const qxhelper::ByteArrayTuple plain = Carried(false);
    const qxhelper::ByteArrayTuple with4 = Carried(true);
    // Shares the buffer of the intact command but gives a length one byte short, so reading it
    // back has to fail at the end of the data.
    const qxhelper::ByteArrayTuple truncated(std::get<0>(plain) - 1, std::get<1>(plain));
    const qxhelper::ByteArrayTuple empty;
    // Parameter 7 is the kind and parameter 3 the value that ends up in parameter 4 of the carried
    // command. With 3 = 5, a carried 9 becomes 5 and the override line is logged. Without
    // parameter 3 the value is 0, and the command is still offered.
    const struct
    {
        const char* name;
        qxhelper::BCommandPtr message;
        bool emitted;
        std::int32_t param4;
        const std::string* line; // the one line it logs, or none
    } cases[] = {
        {"kind 16, value 5", Message(31, {{7, 16}, {3, 5}}, &plain), true, 5, nullptr},
        {"kind 16, carried 4 replaced", Message(31, {{7, 16}, {3, 5}}, &with4), true, 5, &kOverrideLine},
        {"kind 16 without a value", Message(31, {{7, 16}}, &plain), true, 0, nullptr},
        {"kind 16 without 34", Message(31, {{7, 16}, {3, 5}}), false, 0, &kDeserializeLine},
        {"kind 16 with an empty 34", Message(31, {{7, 16}, {3, 5}}, &empty), false, 0, &kDeserializeLine},
        {"kind 16 with 34 cut short", Message(31, {{7, 16}, {3, 5}}, &truncated), false, 0, &kDeserializeLine},
        {"kind 6 is not ours", Message(31, {{7, 6}, {3, 5}, {30, 1}}, &plain), false, 0, nullptr},
        {"no kind", Message(31, {{3, 5}}, &plain), false, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Emitted emitted;
        emitted.Connect(*handler, *dispatcher);
        // Limits the lines read below to those logged during this case.
        log.Mark();
        EXPECT_TRUE(handler->HandleIpcCommand(c.message));
        EXPECT_TRUE(emitted.signals.empty()) << "nothing runs before the dispatcher";
        // One job is posted for each message, even for a kind that is not handled, so the kind is
        // sorted out inside the job and not when the message arrives.
        EXPECT_EQ(1, dispatcher->RunAll());
        // The slots point to this round's Emitted, which goes away at the end of the round. Left
        // connected, they would be called on a destroyed object by the next case.
        handler->BrackwellCommandReceived.disconnect_all_slots();
        handler->InvitationCommandReceived.disconnect_all_slots();

        if (c.emitted)
        {
            // Has to stop the test on a mismatch, because the next line takes the first command
            // from the list.
            ASSERT_EQ(std::vector<std::string>{"carried"}, emitted.signals);
            const qxhelper::BCommand& out = emitted.commands[0];
            EXPECT_EQ(40, out.GetCommandType());
            EXPECT_EQ(3, out.GetCommandClass());
            EXPECT_EQ("abc", out.GetParamByteString(1).second);
            EXPECT_EQ((std::pair<std::uint64_t, std::int32_t>(4, c.param4)), out.GetParamValue<std::int32_t>(4));
            // Parameter 254 is not set by the test; 1 is the carried one and 4 is the one the
            // handler puts in.
            EXPECT_EQ((std::vector<std::uint8_t>{1, 4, 254}), out.GetParamIds());
        }
        else
        {
            EXPECT_TRUE(emitted.signals.empty());
        }
        const auto lines = log.Lines();
        if (c.line == nullptr)
        {
            EXPECT_TRUE(lines.empty()) << log.Since();
        }
        else
        {
            // Exactly one line is allowed, so a case that logs the right text and something else
            // fails too.
            ASSERT_EQ(1u, lines.size()) << log.Since();
            EXPECT_NE(std::string::npos, lines[0].find(*c.line)) << lines[0];
        }
    }
}

TEST(InvitationCommandHandler, InvitationsUnchangedAndLateJobsDropped)
{
    qxtestlog::LogCapture log;
    qxpeers::RegistrationRecordingIpc ipc;
    auto owner = std::shared_ptr<qxinterprocessbase::IInterProcessBase>(&ipc, [](auto*) {});
    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    auto handler = InvitationCommandHandler::Create(dispatcher, owner);
    Emitted emitted;
    emitted.Connect(*handler, *dispatcher);

    // Type 72 with a 34 and a kind: offered as it came, nothing unpacked.
    const qxhelper::ByteArrayTuple carried = Carried(false);
    auto invitation = Message(72, {{7, 16}, {3, 5}}, &carried);
    invitation->AddParamByteString(9, "invited");
    EXPECT_TRUE(handler->HandleIpcCommand(invitation));
    dispatcher->RunAll();
    ASSERT_EQ(std::vector<std::string>{"invitation"}, emitted.signals);
    // Compares the serialised bytes, which covers all parameters at once, including the 34 that
    // must stay packed.
    EXPECT_EQ(Hex(invitation->Serialize()), Hex(emitted.commands[0].Serialize()));
    EXPECT_EQ(0, emitted.offDispatcher);

    // A job posted before the handler went does nothing.
    EXPECT_TRUE(handler->HandleIpcCommand(Message(31, {{7, 16}}, &carried)));
    std::weak_ptr<InvitationCommandHandler> weak = handler;
    handler.reset();
    EXPECT_TRUE(weak.expired()) << "the posted job holds the handler only weakly";
    // The job is still in the queue and is counted as run, but it finds the handler gone and
    // raises no signal.
    EXPECT_EQ(1, dispatcher->RunAll());
    EXPECT_EQ(1u, emitted.signals.size());
    EXPECT_TRUE(log.Lines().empty()) << log.Since();
}

// Pushes of the stand-in: the carried command is encoded by python. Both
// message handlers are registered, as in the program: each takes its kind.
TEST(InvitationCommandHandler, PushedMessagesOverTheLink)
{
    ToolIpcSession link(qxpeers::MakeToolSettings());
    ASSERT_TRUE(link.Connect()) << link.Diagnostics();
    auto& service = link.Service();
    ASSERT_TRUE(service.WaitFor(qxpeers::IsEvent("ipc_connected"), kInvitationWait)) << link.Diagnostics();

    auto dispatcher = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    auto handler = InvitationCommandHandler::Create(dispatcher, link.Ipc());
    ASSERT_TRUE(handler);
    // Registered on the same link and dispatcher as the invitation handler, so a type 31 message
    // reaches both and each must leave the other's kind alone.
    auto masterMessages = MessageLayerCommandHandler::Create(dispatcher, link.Ipc());
    ASSERT_TRUE(masterMessages);
    int masterMessagesSeen = 0;
    masterMessages->MasterMessageReceived.connect([&](const qxhelper::BCommand&) { ++masterMessagesSeen; });
    Emitted emitted;
    emitted.Connect(*handler, *dispatcher);

    // Numbers under "u32s" arrive as four little-endian bytes, so 5 is "05000000" and 77 is
    // "4d000000". Values under "params" are plain hex bytes: "616263" is "abc".
    const std::string pushes[] = {
        // kind 16, value 5, a carried command without 4
        R"({"op":"account_push","type":31,"identity":"none","u32s":{"7":16,"3":5},)"
        R"("commands":{"34":{"type":40,"class":3,"params":{"1":"616263"},"u32s":{"6":77}}}})",
        // the same with a 4 in the carried command
        R"({"op":"account_push","type":31,"identity":"none","u32s":{"7":16,"3":5},)"
        R"("commands":{"34":{"type":41,"class":3,"u32s":{"4":9}}}})",
        // kind 16 without 34
        R"({"op":"account_push","type":31,"identity":"none","u32s":{"7":16,"3":5}})",
        // an invitation
        R"({"op":"account_push","type":72,"identity":"none","params":{"9":"696e76697465"},"u32s":{"12":3}})",
        // kind 6: the master message handler's
        R"({"op":"account_push","type":31,"identity":"none","u32s":{"7":6,"30":1}})",
    };
    // Four of the five pushes are of type 31 and give two jobs each, the invitation gives one: 4 x
    // 2 + 1 = 9. Waiting for that number makes sure that all pushes have arrived before the
    // dispatcher runs.
    for (const std::string& push : pushes)
        service.Control(push);
    // Two handlers post each type-31 message, one handler each invitation.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return dispatcher->Posted() == 9; }, kInvitationWait)) << link.Diagnostics();
    EXPECT_EQ(9, dispatcher->RunAll());

    // The third push has no parameter 34 and the fifth is of kind 6, so neither raises a signal
    // here. The other three keep the order in which they were pushed.
    ASSERT_EQ((std::vector<std::string>{"carried", "carried", "invitation"}), emitted.signals);
    EXPECT_EQ(0, emitted.offDispatcher);
    const qxhelper::BCommand& first = emitted.commands[0];
    EXPECT_EQ(40, first.GetCommandType());
    EXPECT_EQ(3, first.GetCommandClass());
    EXPECT_EQ((std::vector<std::uint8_t>{1, 4, 6, 254}), first.GetParamIds());
    EXPECT_EQ("616263", Hex(first.GetParam(1)));
    EXPECT_EQ("05000000", Hex(first.GetParam(4)));
    EXPECT_EQ("4d000000", Hex(first.GetParam(6)));
    const qxhelper::BCommand& second = emitted.commands[1];
    EXPECT_EQ(41, second.GetCommandType());
    // The carried command came with a 9 in this parameter; the 5 of the message has replaced it.
    EXPECT_EQ("05000000", Hex(second.GetParam(4)));
    const qxhelper::BCommand& invitation = emitted.commands[2];
    EXPECT_EQ(72, invitation.GetCommandType());
    EXPECT_EQ(3, invitation.GetCommandClass());
    EXPECT_EQ("696e76697465", Hex(invitation.GetParam(9)));
    EXPECT_EQ("03000000", Hex(invitation.GetParam(12)));
    // The value is put into parameter 4 of carried commands only; an invitation must not gain one.
    EXPECT_FALSE(invitation.HasParam(4));
    // Only the push of kind 6 counts. The three of kind 16 also went to this handler and must not
    // have raised its signal.
    EXPECT_EQ(1, masterMessagesSeen);

    const std::string log = link.Log();
    // Once for the second push, whose carried command had its own parameter 4. The next check
    // expects one failure line, from the third push.
    EXPECT_EQ(1u, Occurrences(log, kOverrideLine)) << log;
    EXPECT_EQ(1u, Occurrences(log, kDeserializeLine)) << log;
    EXPECT_EQ(0u, Occurrences(log, "not handled")) << log;
}

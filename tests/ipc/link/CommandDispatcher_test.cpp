// The handlers of one command class: order by priority, who is still called
// after a handler took the command, registrations made during a dispatch, and
// handlers that went away while others dispatch on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/commands/BCommand.h"
#include "ipc/link/CommandDispatcher.h"
#include "tests/support/LogCapture.h"

using namespace qxinterprocessbase;

namespace
{

// Drives a CommandDispatcher with real commands and a handler double that counts its calls and
// gives a preset answer. The tests register handlers under command types with a priority,
// dispatch, and then compare return values, counters or log lines. The onCall hook lets a handler
// register or dispatch again while its own dispatch is still running. The dispatcher does not keep
// a handler alive, so a test holds the shared_ptr for as long as the handler has to be reachable.
class Handler : public IpcCommandHandlerBase
{
public:
    explicit Handler(bool takes = false) : m_takes(takes) {}
    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override
    {
        // Counted before the hook runs, so a hook that reads calls during the first call already
        // sees 1.
        ++calls;
        if (onCall)
            onCall(command);
        return m_takes;
    }
    void GetHandledCommands(HandledCommands&) override {}

    // Atomic because in the concurrent test two threads can be inside the same handler at once.
    std::atomic<int> calls{0};
    // Stays empty unless a test sets it. It is not synchronised, so it has to be set before the
    // first dispatch.
    std::function<void(const qxhelper::BCommandPtr&)> onCall;

private:
    bool m_takes;
};

qxhelper::BCommandPtr Command(std::uint8_t type)
{
    return boost::make_shared<qxhelper::BCommand>(type, 3, nullptr);
}

} // namespace

TEST(CommandDispatcher, PriorityDecidesWhoElseIsCalled)
{
    struct Case
    {
        const char* what;
        std::vector<std::int32_t> priorities;
        // Indexed like priorities and calls by registration order, not by call order. In the last
        // row handler 0 has priority 5 and expects 0 calls, because handler 1 with priority 4
        // takes the command first.
        std::vector<bool> takes;
        std::vector<int> calls;
    };
    const std::vector<Case> cases = {
        {"first takes: same priority still called, next priority not", {4, 4, 5}, {true, false, false}, {1, 1, 0}},
        {"nobody takes: all called", {4, 4, 5}, {false, false, false}, {1, 1, 1}},
        {"the second of equal priority takes", {4, 4, 5}, {false, true, false}, {1, 1, 0}},
        {"only the later priority takes", {4, 4, 5}, {false, false, true}, {1, 1, 1}},
        {"lower number first whatever the registration order", {5, 4}, {false, true}, {0, 1}},
    };
    for (const Case& c : cases)
    {
        CommandDispatcher dispatcher;
        // Owns the handlers until the counters are read; without it they would be gone before the
        // dispatch.
        std::vector<std::shared_ptr<Handler>> handlers;
        for (std::size_t i = 0; i < c.priorities.size(); ++i)
        {
            handlers.push_back(std::make_shared<Handler>(c.takes[i]));
            dispatcher.RegisterHandlerForCommand({7}, PrioritizedHandler(c.priorities[i], handlers.back()));
        }
        // True is expected even in the row where no handler takes the command: the result says
        // that a living handler was called, not that one accepted.
        EXPECT_TRUE(dispatcher.DispatchCommandInternal(Command(7))) << c.what;
        for (std::size_t i = 0; i < handlers.size(); ++i)
            EXPECT_EQ(handlers[i]->calls.load(), c.calls[i]) << c.what << ", handler " << i;
    }
}

TEST(CommandDispatcher, UnknownTypeOrNoLivingHandlerIsNotDispatched)
{
    qxtestlog::LogCapture log;
    CommandDispatcher dispatcher;
    auto gone = std::make_shared<Handler>(true);
    dispatcher.RegisterHandlerForCommand({7}, PrioritizedHandler(4, gone));
    // Drops the only owner. The entry under type 7 stays in the dispatcher until a dispatch meets
    // it.
    gone.reset();

    EXPECT_FALSE(dispatcher.DispatchCommandInternal(Command(8)));
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(Command(7)));
    EXPECT_EQ(log.Count("IpcCommandDispatcher::DispatchCommandInternal: Command 7 handler is null, command will be "
                        "ignored"),
              1u);
    // The entry went with its first dispatch.
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(Command(7)));
    // Still 1 after three dispatches: type 8 has no entry to complain about, and the second
    // dispatch of type 7 no longer finds one.
    EXPECT_EQ(log.Count("handler is null"), 1u);
}

TEST(CommandDispatcher, SecondRegistrationOfTheSameHandlerKeepsOneEntry)
{
    qxtestlog::LogCapture log;
    CommandDispatcher dispatcher;
    auto handler = std::make_shared<Handler>();
    dispatcher.RegisterHandlerForCommand({7, 9}, PrioritizedHandler(4, handler));
    // Repeats type, priority and handler for both types, which gives one log line per type.
    dispatcher.RegisterHandlerForCommand({7, 9}, PrioritizedHandler(4, handler));
    EXPECT_EQ(log.Count("IpcCommandDispatcher::RegisterHandlerForCommand: This Handler for CommandType: 7 was already "
                        "registered"),
              1u);
    EXPECT_EQ(log.Count("CommandType: 9 was already registered"), 1u);

    dispatcher.DispatchCommandInternal(Command(7));
    EXPECT_EQ(handler->calls.load(), 1);
    // Another priority is another entry.
    dispatcher.RegisterHandlerForCommand({7}, PrioritizedHandler(5, handler));
    dispatcher.DispatchCommandInternal(Command(7));
    // One earlier call plus two now, for the entries with priority 4 and 5. The second is reached
    // because the handler returns false on the first.
    EXPECT_EQ(handler->calls.load(), 3);
}

TEST(CommandDispatcher, RegistrationFromInsideAHandlerCountsAtTheNextDispatch)
{
    CommandDispatcher dispatcher;
    auto first = std::make_shared<Handler>();
    auto late = std::make_shared<Handler>();
    first->onCall = [&](const qxhelper::BCommandPtr&) {
        // Registers only during the first call, or the second dispatch would register it again.
        // Priority 3 puts late ahead of first, which still gets its second call because late does
        // not take the command.
        if (first->calls.load() == 1)
            dispatcher.RegisterHandlerForCommand({7}, PrioritizedHandler(3, late));
    };
    dispatcher.RegisterHandlerForCommand({7}, PrioritizedHandler(4, first));

    dispatcher.DispatchCommandInternal(Command(7));
    EXPECT_EQ(late->calls.load(), 0);
    dispatcher.DispatchCommandInternal(Command(7));
    EXPECT_EQ(late->calls.load(), 1);
    EXPECT_EQ(first->calls.load(), 2);
}

TEST(CommandDispatcher, HandlerThatDispatchesAgainDoesNotBlock)
{
    // A handler whose work registers another handler and delivers a command
    // to the same dispatcher on its own thread (as a command sent to the own
    // process does).
    CommandDispatcher dispatcher;
    auto outer = std::make_shared<Handler>();
    auto added = std::make_shared<Handler>();
    outer->onCall = [&](const qxhelper::BCommandPtr& command) {
        // Ends the recursion: outer also listens to type 8, so the nested dispatch enters this
        // hook again and must do nothing there.
        if (command->GetCommandType() == 7)
        {
            dispatcher.RegisterHandlerForCommand({8}, PrioritizedHandler(4, added));
            dispatcher.DispatchCommandInternal(Command(8));
        }
    };
    dispatcher.RegisterHandlerForCommand({7, 8}, PrioritizedHandler(4, outer));
    EXPECT_TRUE(dispatcher.DispatchCommandInternal(Command(7)));
    // Once for type 7 and once for the nested type 8. A dispatcher that held a non-recursive lock
    // while calling handlers would hang before this line.
    EXPECT_EQ(outer->calls.load(), 2);
    EXPECT_EQ(added->calls.load(), 1) << "the nested dispatch is the next one";
}

TEST(CommandDispatcher, ConcurrentDispatchesWhileHandlersVanish)
{
    // Two strands dispatch at once while handlers die and new ones register:
    // every dispatch walks a consistent set (ThreadSanitizer checks the rest).
    CommandDispatcher dispatcher;
    // Lives through the whole test and never takes a command, so each dispatch reaches it and
    // returns true.
    auto keeper = std::make_shared<Handler>();
    dispatcher.RegisterHandlerForCommand({7}, PrioritizedHandler(4, keeper));
    constexpr int Rounds = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> dispatched{0};
    auto dispatchLoop = [&] {
        while (!stop.load())
        {
            if (dispatcher.DispatchCommandInternal(Command(7)))
                ++dispatched;
        }
    };
    std::thread a(dispatchLoop);
    std::thread b(dispatchLoop);
    for (int round = 0; round < Rounds; ++round)
    {
        auto shortLived = std::make_shared<Handler>();
        // The alternating priority places entries both in the keeper's own group and in the one
        // after it. The handler's owner here goes at the end of the round, which leaves a dead
        // entry for a later dispatch.
        dispatcher.RegisterHandlerForCommand({7}, PrioritizedHandler(round % 2 == 0 ? 4 : 5, shortLived));
        std::this_thread::yield();
    }
    stop.store(true);
    a.join();
    b.join();
    // Compared only after both joins; before that a thread could be between the keeper's count and
    // its own increment.
    EXPECT_EQ(dispatched.load(), keeper->calls.load());
    // Only the keeper is left once every vanished entry was met.
    const int before = keeper->calls.load();
    dispatcher.DispatchCommandInternal(Command(7));
    dispatcher.DispatchCommandInternal(Command(7));
    EXPECT_EQ(keeper->calls.load(), before + 2);
}

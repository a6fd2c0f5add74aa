// The table of handler registrations: one line per command type, named by the
// handler's class, in a stable order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ipc/link/HandlerRegistrationTable.h"
#include "ipc/link/IpcCommandHandler.h"

using qxinterprocessbase::HandledCommands;
using qxinterprocessbase::HandlerRegistrationTable;
using qxinterprocessbase::PrioritizedHandler;

namespace registrationtable
{

// Feeds the table registrations out of order, with a repeat, an expired handler and an empty type
// list, then compares its lines with an exact list. The handlers do no work; they give the table
// class names to print, and the test's shared pointers keep them alive through the comparison.
class AnswerHandler : public qxinterprocessbase::IpcCommandHandlerBase
{
public:
    bool HandleIpcCommand(const qxhelper::BCommandPtr&) override { return true; }
    void GetHandledCommands(HandledCommands&) override {}
};

// Overrides nothing, so only the object's dynamic type tells its lines from those of its base.
class NoticeHandler : public AnswerHandler
{
};

} // namespace registrationtable

TEST(HandlerRegistrationTable, PrintsOneLinePerTypeInOrder)
{
    auto answers = std::make_shared<registrationtable::AnswerHandler>();
    auto notices = std::make_shared<registrationtable::NoticeHandler>();
    HandlerRegistrationTable table;
    table.Record(3, {57, 20}, PrioritizedHandler(4, answers));
    table.Record(1, {78}, PrioritizedHandler(5, notices));
    // Recorded after priority 4 for class 3 type 20 but expected before it: within a type the
    // lower number comes first.
    table.Record(3, {20}, PrioritizedHandler(2, notices));
    table.Record(3, {20}, PrioritizedHandler(4, answers)); // repeated: one line
    {
        auto gone = std::make_shared<registrationtable::AnswerHandler>();
        std::weak_ptr<qxinterprocessbase::IIpcCommandHandler> weak = gone;
        // Drops the only owner before Record runs, so the table is handed an already expired
        // pointer and must still print a line.
        gone.reset();
        table.Record(6, {1}, PrioritizedHandler(4, weak));
    }
    table.Record(4, {}, PrioritizedHandler(4, answers)); // no types: no line

    const std::vector<std::wstring> expected = {
        L"class 1 type 78 \u2192 NoticeHandler, priority 5", L"class 3 type 20 \u2192 NoticeHandler, priority 2",
        L"class 3 type 20 \u2192 AnswerHandler, priority 4", L"class 3 type 57 \u2192 AnswerHandler, priority 4",
        L"class 6 type 1 \u2192 (gone), priority 4",
    };
    EXPECT_EQ(table.Lines(), expected);
    EXPECT_TRUE(HandlerRegistrationTable().Lines().empty());
}

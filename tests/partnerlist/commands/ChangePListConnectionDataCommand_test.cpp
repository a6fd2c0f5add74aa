// Changing connection settings: only the values that changed travel, the
// 68/69 pair always whole, under the id parameter of the target's kind.
#include <gtest/gtest.h>

#include <functional>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/ChangePListConnectionDataCommand.h"
#include "tests/partnerlist/commands/ChangeCommandHarness.h"

using qxguibackend::Success;
using qxpartnerlist::PListConnectionData;
using qxpartnerlist::PListConnectionDataPair;
using qxpartnerlist::Detail::ChangePListConnectionDataCommand;
using qxpltest::HexBytes;
using qxpltest::WireBytes;

namespace
{
// Every value differs from every other, so a value sent under the wrong id
// shows.
PListConnectionData Current()
{
    // The constructor does not take its values in numeric order: 70 stands between 62 and 63, and
    // 59 comes last, after the pair. The case "all" further down repeats this order with 1000
    // added to each number, so keep the two calls in step.
    return PListConnectionData(57, 58, 60, 61, 62, 70, 63, 64, PListConnectionDataPair(68, 69), 59);
}

// Gives back a function that starts the command instead of starting it here, so the same change
// can run against the bundle in Sent or be handed to ExpectOneOutcomePerEnding.
qxpltest::StartCommand<Success> Change(std::int32_t kind, std::uint32_t id, const PListConnectionData& next,
                                       const PListConnectionData& current)
{
    // Captures by value: the function may run after the caller's next and current are gone, as
    // they are temporaries in several calls.
    return [=](const auto& dependency, const auto& completion)
    {
        // The command is held as a shared pointer before Start runs and goes back as
        // shared_ptr<void>, so a caller can keep it alive without knowing its type. Sent drops
        // that pointer at once, before RunAll, so it also relies on the command reaching the
        // sender without an owner outside.
        const auto command =
            boost::make_shared<ChangePListConnectionDataCommand>(kind, id, next, current, dependency, completion);
        command->Start();
        return boost::shared_ptr<void>(command);
    };
}

// The command that Change hands the sender.
qxhelper::BCommand Sent(std::int32_t kind, std::uint32_t id, const PListConnectionData& next,
                        const PListConnectionData& current)
{
    qxpltest::CommandBundle bundle;
    qxpltest::RecordedCompletion<Success> recorded(bundle.backend);
    Change(kind, id, next, current)(bundle.dependency, recorded.completion);
    // Runs what Start may have queued, so that the counts below are taken after the command had
    // its chance to send.
    bundle.RunAll();
    EXPECT_EQ(bundle.sender->sent.size(), 1u);
    // Nobody has answered the send yet, so neither a result nor an error may have been reported.
    EXPECT_EQ(recorded.log->Count(), 0u);
    // The checks above use EXPECT, because ASSERT cannot be used in a function that returns a
    // value. Execution therefore gets here even when nothing was sent, and front() on an empty
    // vector would be undefined; an empty command makes the caller's comparison fail instead.
    return bundle.sender->sent.empty() ? qxhelper::BCommand() : bundle.sender->sent.front().command;
}
} // namespace

TEST(ChangePListConnectionDataCommand, AChangeOfTheHighHalfSendsThePairWholeAndNothingElse)
{
    PListConnectionData next = Current();
    // Only 69 differs from Current; 68 keeps its value and is still expected on the wire.
    next.SetValues68And69(PListConnectionDataPair(68, 1000));
    // Each parameter is its id, a four-byte length and the value, low byte first. 12 is id 18 with
    // the target 5; 44 is id 68 with the unchanged value 68, which is 44 again; 45 is id 69 with
    // 1000, which is 3E8 and so reads E8030000. The leading 19 is command type 25.
    EXPECT_EQ(WireBytes(Sent(1, 5, next, Current())),
              HexBytes("19 03 12 04000000 05000000 44 04000000 44000000 45 04000000 E8030000"));
}

TEST(ChangePListConnectionDataCommand, SendsEachChangedValueUnderItsOwnId)
{
    using Setter = std::function<void(PListConnectionData&)>;
    struct Case
    {
        const char* name;
        Setter change;
        // Besides the target id: (id, new value), ascending.
        std::vector<std::pair<std::uint8_t, std::uint32_t>> sent;
    };
    // New values are the old ones plus 1000, so an old value sent by mistake shows. "low half"
    // expects 69 with its old value beside the new 68. "to zero" shows that zero travels like any
    // other value and is not taken for a missing one. "nothing" expects a command that still
    // leaves, with the target id alone.
    const Case cases[] = {
        {"57", [](auto& d) { d.SetValue57(1057); }, {{57, 1057}}},
        {"58", [](auto& d) { d.SetValue58(1058); }, {{58, 1058}}},
        {"59", [](auto& d) { d.SetValue59(1059); }, {{59, 1059}}},
        {"60", [](auto& d) { d.SetValue60(1060); }, {{60, 1060}}},
        {"61", [](auto& d) { d.SetValue61(1061); }, {{61, 1061}}},
        {"62", [](auto& d) { d.SetValue62(1062); }, {{62, 1062}}},
        {"63", [](auto& d) { d.SetValue63(1063); }, {{63, 1063}}},
        {"64", [](auto& d) { d.SetValue64(1064); }, {{64, 1064}}},
        {"70", [](auto& d) { d.SetValue70(1070); }, {{70, 1070}}},
        {"low half", [](auto& d) { d.SetValues68And69(PListConnectionDataPair(1068, 69)); }, {{68, 1068}, {69, 69}}},
        {"to zero", [](auto& d) { d.SetValue61(0); }, {{61, 0}}},
        {"nothing", [](auto&) {}, {}},
        {"all",
         [](auto& d) {
             d = PListConnectionData(1057, 1058, 1060, 1061, 1062, 1070, 1063, 1064,
                                     PListConnectionDataPair(1068, 1069), 1059);
         },
         {{57, 1057},
          {58, 1058},
          {59, 1059},
          {60, 1060},
          {61, 1061},
          {62, 1062},
          {63, 1063},
          {64, 1064},
          {68, 1068},
          {69, 1069},
          {70, 1070}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PListConnectionData next = Current();
        c.change(next);
        const qxhelper::BCommand command = Sent(2, 5, next, Current());
        // 18 is the parameter of the target id for kind 2. It is smaller than every id in the
        // table, so putting it first keeps the list ascending.
        std::vector<std::uint8_t> ids = {18};
        for (const auto& [id, value] : c.sent)
        {
            ids.push_back(id);
            // GetParamValue gives the length and the value; the length is 4 for a 32-bit number.
            EXPECT_EQ(command.GetParamValue<std::uint32_t>(id), std::make_pair(std::uint64_t{4}, value))
                << "param " << int(id);
        }
        // Compares the whole list, so a parameter that was sent without having changed fails the
        // case too.
        EXPECT_EQ(command.GetParamIds(), ids);
    }
}

TEST(ChangePListConnectionDataCommand, TheKindChoosesTheCommandAndTheIdParameter)
{
    PListConnectionData next = Current();
    next.SetValue57(1);
    struct Case
    {
        std::int32_t kind;
        std::uint8_t type;
        std::uint8_t idParam;
    };
    // Kinds 1 and 2 share command 25 with the id in 18; kind 3 uses command 70 with the id in 17.
    for (const Case& c : {Case{1, 25, 18}, Case{2, 25, 18}, Case{3, 70, 17}})
    {
        SCOPED_TRACE(c.kind);
        // The id has its highest bit set, so a path that cuts it or treats it as a signed number
        // would not give the same value back.
        const qxhelper::BCommand command = Sent(c.kind, 0x80000001u, next, Current());
        EXPECT_EQ(command.GetCommandType(), c.type);
        EXPECT_EQ(command.GetParamIds(), (std::vector<std::uint8_t>{c.idParam, 57}));
        EXPECT_EQ(command.GetParamValue<std::uint32_t>(c.idParam).second, 0x80000001u);
    }
}

TEST(ChangePListConnectionDataCommand, AnUnknownKindSendsNothingAndEndsInId3)
{
    // 0 and 4 lie directly beside the known kinds 1 to 3, and -1 covers a negative one.
    for (const std::int32_t kind : {0, 4, -1})
    {
        SCOPED_TRACE(kind);
        qxpltest::CommandBundle bundle;
        qxpltest::RecordedCompletion<Success> recorded(bundle.backend);
        // Started by hand, since Sent expects one send and no outcome, the opposite of what is
        // checked here.
        Change(kind, 5, PListConnectionData(), Current())(bundle.dependency, recorded.completion);
        bundle.RunAll();
        EXPECT_TRUE(bundle.sender->sent.empty());
        ASSERT_EQ(recorded.log->Count(), 1u);
        // With the count of 1 above, this means that the single outcome is an error and no result
        // came with it. It is an ASSERT because front() below needs an element.
        ASSERT_EQ(recorded.log->errors.size(), 1u);
        qxpltest::ExpectSameError(recorded.log->errors.front(), qxguibackend::ErrorCode(3, 1));
    }
}

TEST(ChangePListConnectionDataCommand, EndsInExactlyOneOutcome)
{
    PListConnectionData next = Current();
    next.SetValue57(1);
    // One kind for each of the two command types, 25 and 70.
    for (const std::int32_t kind : {1, 3})
    {
        SCOPED_TRACE(kind);
        qxpltest::ExpectOneOutcomePerEnding<Success>(Change(kind, 5, next, Current()), [](const Success&) {});
    }
}

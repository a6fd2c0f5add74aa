// The add-buddy command of a logged-in account against the stand-in's
// partner-list server: what arrives after the account's sender stamped it,
// the password and note opened in python under the key of the target group,
// and the one-computer answer read back.
#include <gtest/gtest.h>

#include <set>

#include "partnerlist/commands/AddBuddyCommand.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::Detail::AddBuddyCommand;
using qxpartnerlistparser::ParseListResult;
using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxplserver::Outcome;
using qxplserver::PartnerListServerLink;

namespace
{
// Wraps the shared outcome in the callback type the command takes. The test keeps its own pointer
// to the same outcome, waits on it and reads there what the command reported.
std::shared_ptr<AddBuddyCommand::Callback> Report(const std::shared_ptr<Outcome<ParseListResult>>& outcome)
{
    return qxplserver::Callback<std::shared_ptr<AddBuddyCommand::Callback>>(outcome);
}

// Reduces a frame to its parameter ids, without values. A set ignores order and repeats, so
// comparing it shows exactly which ids are present, with none missing and none extra.
std::set<int> Ids(const DeviceServiceRecord& frame)
{
    std::set<int> ids;
    for (const auto& param : frame.params)
        ids.insert(param.first);
    return ids;
}
} // namespace

// Group 7 already exists at the server, so the command sends its id and no new key. The frame is
// checked first, then the server's view of it, then the parsed answer.
TEST(AddBuddyCommandOverLink, IntoAListedGroupArrivesStampedAndAnswersWithTheOneComputer)
{
    PartnerListServerLink link;
    // The script runs with the login: it creates group 7 and fixes 900 as the next buddy id, which
    // the answer must carry back.
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":7,"name":"seven"})", R"({"op":"pl_ids","buddy":900})"}))
        << link.session.Diagnostics();

    auto outcome = std::make_shared<Outcome<ParseListResult>>();
    boost::make_shared<AddBuddyCommand>(link.dependency, Report(outcome), L"", 7, L"A", L"",
                                        AddBuddyCommand::KindComputer, qxpartnerlist::PListConnectionData(),
                                        0x075BCD15u, false, L"")
        ->Start();
    ASSERT_TRUE(outcome->Wait()) << link.session.Diagnostics();

    DeviceServiceRecord frame;
    // Picks the frame by class 3 and type 6, the add-buddy request.
    ASSERT_TRUE(link.session.Service().WaitFor(qxpeers::IsFrame(3, 6), qxplserver::kWait, &frame));
    // The command's own parameters, then what the account's sender adds: the
    // session (6, 22, 93), the class and the request id; 249 stays 1. 243 and
    // 253 are the link's routing.
    EXPECT_EQ(Ids(frame), (std::set<int>{6, 7, 9, 17, 22, 28, 50, 93, 201, 243, 249, 253, 254, 255}));
    // The bytes of 0x075BCD15 with the lowest first: 15, cd, 5b, 07.
    EXPECT_EQ(frame.Param(7), "15cd5b07");
    EXPECT_EQ(frame.Param(9), "41000000");
    EXPECT_EQ(frame.Param(17), HexU32(7));
    EXPECT_EQ(frame.Param(28), HexU32(0));
    EXPECT_EQ(frame.Param(50), "00");
    EXPECT_EQ(frame.Param(201), "00");
    EXPECT_EQ(frame.Param(249), HexU32(1));
    EXPECT_EQ(frame.Param(254), "03");
    EXPECT_EQ(frame.Param(6), HexU32(qxpeers::kLinkedAccountId));
    DeviceServiceRecord added;
    ASSERT_TRUE(link.WaitEvent("pl_add_buddy", &added));
    EXPECT_TRUE(added.json["session_ok"].Bool()) << "6, 22 and 93 name the logged-in session";
    EXPECT_EQ(added.json["p249"].Int(), 1);

    // The callback fills the outcome, so its fields are read under the outcome's own mutex even
    // after the wait has succeeded.
    std::lock_guard<std::mutex> lock(outcome->mutex);
    ASSERT_EQ(outcome->results, 1) << link.session.Diagnostics();
    // Must hold before the first entry is indexed below.
    ASSERT_EQ(outcome->value->computers.size(), 1u);
    const auto& computer = outcome->value->computers[0];
    EXPECT_EQ(computer.buddyId, 900u);
    EXPECT_EQ(computer.marrockId, 0x075BCD15u);
    EXPECT_EQ(computer.groupId, 7u);
    EXPECT_EQ(computer.alias, L"A");
    // The target group already existed, so the answer describes no group.
    EXPECT_TRUE(outcome->value->groups.empty());
    EXPECT_TRUE(link.LogHoldsNoSecret());
}

// Group id 0 together with a name asks for a new group. The server first opens the key in 89 with
// the account key, then uses it for the password and the note, so a failure in the first step
// would show in all three.
TEST(AddBuddyCommandOverLink, IntoANewGroupPasswordAndNoteOpenUnderTheKeyFrom89)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_ids","group":31,"buddy":901})"})) << link.session.Diagnostics();

    auto outcome = std::make_shared<Outcome<ParseListResult>>();
    qxpartnerlist::PListConnectionData connection;
    boost::make_shared<AddBuddyCommand>(link.dependency, Report(outcome), L"Neue Gruppe", 0, L"Büro",
                                        L"a note in the new group", AddBuddyCommand::KindComputer, connection,
                                        0x075BCD15u, true, L"a password of the new group")
        ->Start();
    ASSERT_TRUE(outcome->Wait()) << link.session.Diagnostics();

    DeviceServiceRecord frame;
    ASSERT_TRUE(link.session.Service().WaitFor(qxpeers::IsFrame(3, 6), qxplserver::kWait, &frame));
    EXPECT_TRUE(frame.Has(10) && frame.Has(89));
    // The new group has no id yet: 10 and 89 are sent in place of the group id in 17.
    EXPECT_FALSE(frame.Has(17));
    DeviceServiceRecord added;
    ASSERT_TRUE(link.WaitEvent("pl_add_buddy", &added));
    const auto& e = added.json;
    EXPECT_EQ(e["new_group_name"].Str(), "Neue Gruppe");
    EXPECT_TRUE(e["key_opened"].Bool()) << "89 opens with the account key";
    EXPECT_TRUE(e["password_opened"].Bool());
    EXPECT_EQ(e["password"].Str(), "a password of the new group");
    EXPECT_TRUE(e["note_opened"].Bool());
    EXPECT_EQ(e["note"].Str(), "a note in the new group");
    EXPECT_EQ(e["had_connection"].Int(), 1);
    // The id scripted at login, which the parsed computer must carry as its group as well.
    EXPECT_EQ(e["new_group"].Int(), 31);

    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        ASSERT_EQ(outcome->results, 1) << link.session.Diagnostics();
        ASSERT_EQ(outcome->value->computers.size(), 1u);
        EXPECT_EQ(outcome->value->computers[0].groupId, 31u);
        EXPECT_EQ(outcome->value->computers[0].alias, L"Büro");
    }
    // Hands over both plain texts, so that the log is searched for this test's own secrets too.
    EXPECT_TRUE(link.LogHoldsNoSecret({L"a password of the new group", L"a note in the new group"}));
}

// The master's answers as the caller gets them: an error keeps its code (the
// master's category), a group the master does not know is refused the same way.
TEST(AddBuddyCommandOverLink, MasterErrorsReachTheCallerWithTheirCode)
{
    PartnerListServerLink link;
    // Group 7 is known, but the next request of type 6 is scripted to fail once with 14. Unknown
    // groups are set to be refused with 13.
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":7,"name":"seven"})", R"({"op":"pl_codes","codes":{"unknown":13}})",
                            R"({"op":"pl_script","type":6,"do":"error","code":14,"text":"full","times":1})"}))
        << link.session.Diagnostics();
    struct Case
    {
        std::uint32_t group;
        // The error id the caller should receive, not the id of a group.
        std::int32_t id;
    };
    // Order matters: the scripted error serves one request, so group 7 goes first and uses it up.
    // Group 8 then meets the ordinary refusal for an unknown group.
    for (const Case& c : {Case{7, 14}, Case{8, 13}})
    {
        SCOPED_TRACE(c.group);
        auto outcome = std::make_shared<Outcome<ParseListResult>>();
        boost::make_shared<AddBuddyCommand>(link.dependency, Report(outcome), L"", c.group, L"A", L"",
                                            AddBuddyCommand::KindComputer, qxpartnerlist::PListConnectionData(), 5u,
                                            false, L"")
            ->Start();
        ASSERT_TRUE(outcome->Wait()) << link.session.Diagnostics();
        std::lock_guard<std::mutex> lock(outcome->mutex);
        ASSERT_EQ(outcome->errors, 1);
        // Both refusals share category 2, so only the id tells the caller which one occurred.
        EXPECT_EQ(outcome->error->GetCategory(), 2);
        EXPECT_EQ(outcome->error->GetId(), c.id);
    }
    EXPECT_TRUE(link.LogHoldsNoSecret());
}

// The password and note changes of a listed computer against the stand-in's
// partner-list server: the tool takes the group key from the login list, and
// the stand-in opens in python what the commands encrypted with it.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "partnerlist/commands/ChangePasswordCommand.h"
#include "partnerlist/commands/SetNoteCommand.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"

using qxpartnerlist::Detail::ChangePasswordCommand;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::SetNoteCommand;
using qxpeers::DeviceServiceRecord;
using qxpeers::HexU32;
using qxplserver::Outcome;
using qxplserver::PartnerListServerLink;

namespace
{
using Encrypted = qxhelper::ByteArrayTuple;
using Dependency = boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency>;
using Completion = boost::shared_ptr<qxguibackend::AsyncOperationCB<Encrypted>>;

// One row per command. The start function hides the command's type, so a single loop can run and
// check both changes.
struct Change
{
    const char* name;
    std::function<void(const Dependency&, const PListComputerData&, const std::wstring&, const Completion&)> start;
    int textParam;
    const char* member;    // what the stand-in's event calls the opened text
    std::uint32_t sent249; // the password command sets 1; the sender stamps 2 on the note command
};

// Builds the computer that a command works on. The id and group must match the scripted list,
// since the text is encrypted under that group's key; the other fields are fixed or empty.
PListComputerData Computer(std::uint32_t id, std::uint32_t group)
{
    return PListComputerData(qxpartnerlist::PListComputerID(id), qxpartnerlist::PListMarrockID(123456789),
                             qxpartnerlist::PListGroupID(group), L"pc", {}, {}, {}, {}, 0, 0, 0, false, {});
}
} // namespace

TEST(BuddyChangeCommandsOverLink, PasswordAndNoteOpenAtTheServerUnderTheListedGroupKey)
{
    PartnerListServerLink link;
    ASSERT_TRUE(link.LogIn({R"({"op":"pl_group","id":5,"name":"A"})",
                            R"({"op":"pl_computer","id":7,"marrock":123456789,"group":5,"alias":"pc"})"}))
        << link.session.Diagnostics();
    // Needs the login first, as the keys come with its list, and must precede the commands, which
    // encrypt with the group's key.
    ASSERT_TRUE(link.ImportListedGroupKeys());

    const Change changes[] = {
        {"password",
         [](const Dependency& d, const PListComputerData& c, const std::wstring& text, const Completion& done)
         { boost::make_shared<ChangePasswordCommand>(d, c, text, done)->Start(); },
         35, "password", 1},
        {"note",
         [](const Dependency& d, const PListComputerData& c, const std::wstring& text, const Completion& done)
         { boost::make_shared<SetNoteCommand>(d, c, text, done)->Start(); },
         36, "note", 2},
    };
    // The number of changes already checked. Both commands send the same kind of frame, so the
    // waits below use it to pass over those of earlier rounds.
    std::size_t seen = 0;
    for (const Change& change : changes)
    {
        SCOPED_TRACE(change.name);
        // Gives "the new password ü" and "the new note ü", the texts the log scan at the end looks
        // for; change them together.
        const std::wstring text = L"the new " + qxstd::FromUtf8(change.name) + L" ü";
        auto outcome = std::make_shared<Outcome<Encrypted>>();
        change.start(link.dependency, Computer(7, 5), text, qxplserver::Completion(link.gui, outcome));
        ASSERT_TRUE(outcome->Wait()) << link.session.Diagnostics();

        DeviceServiceRecord frame;
        std::size_t frames = 0;
        // Counts just the matching frames, since && skips the increment for others. In the note's
        // round seen is 1: the first frame gives 1 > 1 and is passed over, the second gives 2 > 1
        // and is taken.
        ASSERT_TRUE(link.session.Service().WaitFor([&](const DeviceServiceRecord& r)
                                                   { return qxpeers::IsFrame(3, 25)(r) && ++frames > seen; },
                                                   qxplserver::kWait, &frame));
        std::set<int> ids;
        for (const auto& param : frame.params)
            ids.insert(param.first);
        // Compares the whole set, so an additional or absent parameter fails too. Only the text
        // parameter differs between the commands: 35 for the password, 36 for the note.
        EXPECT_EQ(ids, (std::set<int>{6, 18, 22, change.textParam, 93, 243, 249, 253, 254, 255}));
        EXPECT_EQ(frame.Param(18), HexU32(7));
        EXPECT_EQ(frame.Param(249), HexU32(change.sent249));

        DeviceServiceRecord opened;
        std::size_t events = 0;
        ASSERT_TRUE(
            link.WaitEvent("pl_change_buddy", &opened, [&](const DeviceServiceRecord&) { return ++events > seen; }));
        EXPECT_TRUE(opened.json["session_ok"].Bool());
        // The member name selects the flag, for example "password_opened".
        EXPECT_TRUE(opened.json[std::string(change.member) + "_opened"].Bool());
        EXPECT_EQ(opened.json[change.member].Str(), qxstd::ToUtf8(text));
        // Raised only after both waits, which must use the same count within a round.
        ++seen;

        // The caller keeps exactly what the server got.
        std::lock_guard<std::mutex> lock(outcome->mutex);
        // An ASSERT, since the next line dereferences the value.
        ASSERT_EQ(outcome->results, 1);
        EXPECT_EQ(qxplserver::Hex(*outcome->value), frame.Param(change.textParam));
    }
    EXPECT_TRUE(link.LogHoldsNoSecret({L"the new password ü", L"the new note ü"}));
}

// This device assigned as managed device from its entry of a real partner
// list, against the stand-in's managed-device module: the road in the order
// the stand-in records it, the answer once on the GUI side, and every other
// ending answered once within the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "tests/partnerlist/server/PartnerListOverLink.h"
#include "tests/support/ManualDeadlineTimer.h"

using qxguibackend::ErrorCode;
using qxguibackend::Success;
using qxpartnerlist::IPListComputer;
using qxpeers::DeviceServiceRecord;
using qxplserver::PartnerListOverLink;

namespace
{

constexpr const char* kManagementIdHex = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
// This device: the client id the stand-in gives the session's settings.
constexpr std::uint32_t kThisDevice = qxpeers::kLinkedDeviceId;

// What the caller heard, and whether each answer ran on the GUI strand.
struct Heard
{
    // The counters are raised inside the callbacks and polled from the test's thread without a
    // lock, hence atomic. The mutex below guards only the error.
    std::atomic<int> results{0};
    std::atomic<int> errors{0};
    std::atomic<int> offGui{0};
    std::mutex mutex;
    ErrorCode error{0};

    // Two separate loads, not one snapshot. That is enough for "has anything been answered"; exact
    // numbers are checked field by field once the link has settled.
    int Count() const { return results + errors; }
};

IPListComputer::Callback Caller(const std::shared_ptr<Heard>& heard,
                                const boost::shared_ptr<qxclientbase::IDispatcher>& gui)
{
    // Both lambdas hold shared pointers by value, so an answer that arrives after a failed ASSERT
    // has ended the test body still finds its counters and dispatcher alive.
    return boost::make_shared<qxguibackend::ResultAndErrorCallback<Success>>(
        [heard, gui](Success)
        {
            if (!gui->IsCurrent())
                ++heard->offGui;
            // Raised last: whoever sees the count go above zero must already find offGui correct.
            ++heard->results;
        },
        [heard, gui](const ErrorCode& error)
        {
            if (!gui->IsCurrent())
                ++heard->offGui;
            {
                // The error is stored before the counter below is raised, so a waiter woken by the
                // count never reads the initial ErrorCode{0}.
                std::lock_guard<std::mutex> lock(heard->mutex);
                heard->error = error;
            }
            ++heard->errors;
        });
}

class AssignmentOverLink : public ::testing::Test
{
protected:
    // A bare JSON member without outer braces, joined from three pieces:
    // "managed_device":{"management_id":"a1b2..."}. The closing quote and brace come from the last
    // piece.
    PartnerListOverLink pl{R"("managed_device":{"management_id":")" + std::string(kManagementIdHex) + "\"}"};
    std::shared_ptr<qxtesttimer::ManualDeadlineTimerFactory> clock =
        std::make_shared<qxtesttimer::ManualDeadlineTimerFactory>();

    // Group 5 with this device as computer 7 and another device (client id
    // 88) as computer 8.
    void SetUp() override
    {
        pl.deviceChannel = true;
        // The group comes before the two computers that name it. Entry 7 is this device because
        // its marrock is kThisDevice, not because of the 7, which is only its id in the list.
        ASSERT_TRUE(pl.LogIn({R"({"op":"pl_group","id":5,"name":"A"})",
                              R"({"op":"pl_computer","id":7,"marrock":)" + std::to_string(kThisDevice) +
                                  R"(,"group":5,"alias":"this"})",
                              R"({"op":"pl_computer","id":8,"marrock":88,"group":5,"alias":"other"})"}))
            << pl.link.session.Diagnostics();
        // The tests look entries up in the list's maps, so the list has to be complete before
        // SetUp returns.
        ASSERT_TRUE(pl.WaitListComplete());
        // The bound on a clock of the test's own; only the case that waits
        // for it moves the clock.
        pl.List()->GetComputerDependency()->SetAssignmentBound(clock, boost::posix_time::seconds(25));
    }

    boost::shared_ptr<qxpartnerlist::Detail::PListComputer> Computer(std::uint32_t id)
    {
        // Filled by reference from the backend strand, which relies on RunOnBackend returning only
        // after the lambda has run. It stays null if no entry has this id or the entry is of
        // another type.
        boost::shared_ptr<qxpartnerlist::Detail::PListComputer> found;
        pl.RunOnBackend(
            [&]
            {
                found = boost::dynamic_pointer_cast<qxpartnerlist::Detail::PListComputer>(
                    pl.List()->GetBackendMaps().computers->GetComputer(qxpartnerlist::PListComputerID(id)));
            });
        return found;
    }

    bool Script(std::initializer_list<std::string> lines) { return pl.link.session.Service().Script(lines); }

    // The stand-in's steps of the road from the n-th (from 1) local
    // assignment on, as "name" or "name mode".
    std::vector<std::string> RoadFrom(std::size_t assignment)
    {
        // Steps before the n-th assignment are dropped. RoadFrom(1) thus leaves out what loading
        // the list caused, such as the request for all managed devices, and starts with the
        // assignment itself.
        std::vector<std::string> road;
        std::size_t seen = 0;
        for (const auto& r : pl.link.session.Service().Records())
        {
            if (r.kind != "event" || r.name != "md_step")
                continue;
            const std::string step = r.json["step"].Str();
            // Counted before the comparison below, so the step that opens the n-th assignment is
            // itself part of the road. A remote request counts as well, so a wrongly chosen path
            // would show up in the result.
            if (step == "assign_local" || step == "remote_request")
                ++seen;
            if (seen < assignment)
                continue;
            // Only "info" carries its mode, because the same step is used for different questions:
            // mode 2 becomes "info 2".
            road.push_back(step == "info" ? "info " + std::to_string(r.json["mode"].Int()) : step);
        }
        return road;
    }

    bool WaitStep(const std::string& step, std::size_t n)
    {
        // The increment stands last in the && chain, so only matching steps are counted. With n =
        // 2 the first match gives 1 == 2 and the wait goes on. The count holds only if each record
        // is offered once.
        std::size_t seen = 0;
        return pl.link.session.Service().WaitFor(
            [&](const DeviceServiceRecord& r)
            { return r.kind == "event" && r.name == "md_step" && r.json["step"].Str() == step && ++seen == n; },
            qxplserver::kWait, nullptr);
    }

    std::int32_t StateOnGui(const boost::shared_ptr<qxpartnerlist::Detail::PListComputer>& computer,
                            bool* hasDevice = nullptr)
    {
        // Keeps -1 if the read never runs; the tests expect 2 or 3, so a missed read can't pass
        // for a real state.
        std::int32_t state = -1;
        pl.RunOnGui(
            [&]
            {
                // State and device are read in one turn on the GUI strand, so the pair belongs to
                // the same moment.
                state = computer->GetManagedDeviceState();
                if (hasDevice)
                    *hasDevice = static_cast<bool>(computer->GetManagedDevice());
            });
        return state;
    }

    // Assigns and waits for the one answer, then for a settled link: no
    // second answer may follow.
    std::shared_ptr<Heard> Assign(const boost::shared_ptr<qxpartnerlist::Detail::PListComputer>& computer)
    {
        const auto heard = std::make_shared<Heard>();
        computer->AssignAsManagedDeviceAsync(L"", 3, Caller(heard, pl.link.gui));
        // EXPECT, since ASSERT needs a function returning void. The wait ends at the first answer,
        // so callers run Sync before they compare exact counts; a second answer would show there.
        EXPECT_TRUE(qxpeers::WaitForCondition([&] { return heard->Count() > 0; }, qxplserver::kWait))
            << pl.link.session.Diagnostics();
        return heard;
    }

    void ExpectOneError(const std::shared_ptr<Heard>& heard, std::int32_t category, std::int32_t id,
                        const std::wstring& message)
    {
        EXPECT_TRUE(pl.link.session.Service().Sync());
        EXPECT_TRUE(pl.Drain());
        EXPECT_EQ(heard->results, 0);
        EXPECT_EQ(heard->errors, 1);
        EXPECT_EQ(heard->offGui, 0);
        std::lock_guard<std::mutex> lock(heard->mutex);
        EXPECT_EQ(heard->error.GetCategory(), category);
        EXPECT_EQ(heard->error.GetId(), id);
        EXPECT_EQ(heard->error.GetMessage(), message);
    }
};

TEST_F(AssignmentOverLink, ThisDeviceIsAssignedManagedAndAnsweredOnceOnTheGuiSide)
{
    const auto computer = Computer(7);
    // A missing entry would be a null pointer in every call below.
    ASSERT_TRUE(computer);
    // The load asked for all managed devices: none yet.
    EXPECT_TRUE(qxpeers::WaitForCondition([&] { return StateOnGui(computer) == 2; }, qxplserver::kWait));

    const auto heard = Assign(computer);
    EXPECT_TRUE(pl.link.session.Service().Sync());
    EXPECT_TRUE(pl.Drain());
    EXPECT_EQ(heard->results, 1);
    EXPECT_EQ(heard->errors, 0);
    EXPECT_EQ(heard->offGui, 0);
    // The whole road is compared, so an extra, missing or swapped step fails. No further account
    // shares the group here, so "had_connection" follows "shares" directly.
    EXPECT_EQ(RoadFrom(1), (std::vector<std::string>{"assign_local", "manager_added", "sync", "shares",
                                                     "had_connection", "info 2"}));
    bool hasDevice = false;
    EXPECT_EQ(StateOnGui(computer, &hasDevice), 3);
    EXPECT_TRUE(hasDevice);

    // The step records what the tool sent.
    std::vector<DeviceServiceRecord> steps;
    // The checks in the next loop apply only to steps that are present and would pass silently
    // without them. The road compared above already proves that both occurred.
    for (const auto& r : pl.link.session.Service().Records())
        if (r.kind == "event" && r.name == "md_step")
            steps.push_back(r);
    for (const auto& r : steps)
    {
        const std::string step = r.json["step"].Str();
        if (step == "assign_local")
        {
            EXPECT_EQ(r.json["manager_value"].Int(), 3);
            // The entry's id in the partner list, not this device's client id.
            EXPECT_EQ(r.json["computer"].Int(), 7);
        }
        if (step == "had_connection")
        {
            EXPECT_EQ(r.json["buddy"].Int(), 7);
            EXPECT_EQ(r.json["had_connection"].Str(), "01");
        }
    }
}

TEST_F(AssignmentOverLink, AnAccountSharingTheGroupBecomesManagerBeforeTheHadConnectionChange)
{
    // Account 21 shares group 5 and is no manager yet; the stand-in holds
    // its key.
    ASSERT_TRUE(Script({R"({"op":"pl_account","account":21,"name":"Ben"})",
                        R"({"op":"md_config","shares":[{"account":4711,"management_id":")" +
                            std::string(kManagementIdHex) +
                            R"("},{"account":21,"management_id":"00000000000000000000000000000000"}]})"}));
    const auto heard = Assign(Computer(7));
    EXPECT_TRUE(pl.link.session.Service().Sync());
    EXPECT_EQ(heard->results, 1);
    EXPECT_EQ(heard->errors, 0);
    // Three steps come between "shares" and "had_connection": the account's key is fetched, the
    // device gets the new manager, and the provider is told. The connection change waits for all
    // three.
    EXPECT_EQ(RoadFrom(1), (std::vector<std::string>{"assign_local", "manager_added", "sync", "shares", "public_key",
                                                     "add_manager", "inform_provider", "had_connection", "info 2"}));
    std::string added, informed;
    for (const auto& r : pl.link.session.Service().Records())
        if (r.kind == "event" && r.name == "md_step")
        {
            if (r.json["step"].Str() == "add_manager")
                added = r.json["relation"].Str();
            if (r.json["step"].Str() == "inform_provider")
                informed = r.json["relation"].Str();
        }
    // If both steps lacked a relation, two empty strings would compare equal below. The length of
    // 32 rules that out.
    EXPECT_EQ(added.size(), 32u);
    EXPECT_EQ(added, informed);
}

TEST_F(AssignmentOverLink, WithMultiUserSupportTheServerClientIdNamesThisDevice)
{
    const auto settings = pl.link.session.Settings();
    // The id is in place before the next line turns the switch on. 88 is the client id of entry 8,
    // which was another device until now.
    settings->SetValue(L"ClientIDOfServer", qxhelper::PropertyValue(std::int32_t(88)), 0, qxhelper::ChangedByUser);
    settings->SetValue(L"MultiUserSupportActivated", qxhelper::PropertyValue(true), 0, qxhelper::ChangedByUser);

    const auto heard = Assign(Computer(8));
    EXPECT_TRUE(pl.link.session.Service().Sync());
    EXPECT_EQ(heard->results, 1);
    const auto road = RoadFrom(1);
    // front() on an empty vector is undefined, so the test stops here if nothing was recorded.
    ASSERT_FALSE(road.empty());
    // "assign_local" rather than "remote_request" is the proof that entry 8 is now taken for this
    // device.
    EXPECT_EQ(road.front(), "assign_local");
    bool hasDevice = false;
    EXPECT_EQ(StateOnGui(Computer(8), &hasDevice), 3);
    EXPECT_TRUE(hasDevice);
}

// Every ending but success answers once, on the GUI side, within the bound.
TEST_F(AssignmentOverLink, EveryOtherEndingAnswersOnceWithinTheBound)
{
    const std::wstring noInfo = L"No management information for this device.";
    struct Case
    {
        const char* name;
        std::vector<std::string> script;
        std::int32_t category;
        std::int32_t id;
        std::wstring message;
        std::int32_t state; // after the answer; 0: not checked
    };
    const std::string foreign = R"({"op":"md_script","step":"info","mode":2,"times":1,"entries":[{"buddy":999}]})";
    // The answer must hold exactly one record, and it must name this computer. None, two for entry
    // 7, and one for entry 999 break that rule in different ways and end in the same error.
    const std::vector<Case> cases = {
        {"refused", {R"({"op":"md_script","step":"assign","accept":false,"times":1})"}, 1, 1, L"", 0},
        {"no records", {R"({"op":"md_script","step":"info","mode":2,"times":1,"entries":[]})"}, 1, 1, noInfo, 2},
        {"two records",
         {R"({"op":"md_script","step":"info","mode":2,"times":1,"entries":[{"buddy":7},{"buddy":7}]})"},
         1,
         1,
         noInfo,
         2},
        {"a foreign record", {foreign}, 1, 1, noInfo, 2},
    };
    // One entry serves all cases, so each failed assignment must also leave it fit for the next
    // attempt.
    const auto computer = Computer(7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const auto& line : c.script)
            ASSERT_TRUE(Script({line}));
        // The bound's own ending is another error (2, "got no answer in time").
        const auto heard = Assign(computer);
        ExpectOneError(heard, c.category, c.id, c.message);
        if (c.state != 0)
        {
            // State 2 is the one the entry had after loading with no managed device, so a failed
            // assignment leaves no half-made one behind.
            EXPECT_EQ(StateOnGui(computer), c.state);
        }
    }

    // The information request fails: its error is the caller's.
    {
        SCOPED_TRACE("failed information request");
        // Here the request itself answers with an error, while in the cases above it succeeds with
        // records that can't be used.
        ASSERT_TRUE(Script({R"({"op":"md_script","step":"info","mode":2,"do":"error","value":16,"times":1})"}));
        const auto heard = Assign(computer);
        EXPECT_TRUE(pl.link.session.Service().Sync());
        EXPECT_TRUE(pl.Drain());
        EXPECT_EQ(heard->errors, 1);
        EXPECT_EQ(heard->results, 0);
        EXPECT_EQ(heard->offGui, 0);
    }
}

TEST_F(AssignmentOverLink, WithoutManagerAddedTheBoundAnswers)
{
    ASSERT_TRUE(Script({R"({"op":"md_script","step":"assign","manager_added":false,"times":1})"}));
    const auto computer = Computer(7);
    const auto heard = std::make_shared<Heard>();
    computer->AssignAsManagedDeviceAsync(L"", 3, Caller(heard, pl.link.gui));
    ASSERT_TRUE(WaitStep("assign_local", 1));
    ASSERT_TRUE(pl.link.session.Service().Sync());
    ASSERT_TRUE(pl.Drain());
    EXPECT_EQ(heard->Count(), 0) << "the accepted assignment alone answers nobody";

    // Exactly the 25 seconds given in SetUp. The clock is the test's own, so no real time passes.
    clock->Advance(boost::posix_time::seconds(25));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return heard->Count() > 0; }, qxplserver::kWait));
    // Id 2 sets the expired bound apart from the refusals and unusable records, which carry id 1
    // in the same category.
    ExpectOneError(heard, 1, 2, L"The device assignment got no answer in time.");
}

TEST_F(AssignmentOverLink, AReplacedAssignmentHearsSoAndTheNewerOneEnds)
{
    // Only one assignment is met with silence: the first hangs while the second gets the normal
    // answers.
    ASSERT_TRUE(Script({R"({"op":"md_script","step":"assign","do":"silence","times":1})"}));
    const auto computer = Computer(7);
    const auto first = std::make_shared<Heard>();
    computer->AssignAsManagedDeviceAsync(L"", 3, Caller(first, pl.link.gui));
    // Makes sure the first request has used up the scripted silence; otherwise the second could
    // meet it instead.
    ASSERT_TRUE(WaitStep("assign_local", 1));

    const auto second = Assign(computer);
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return first->Count() > 0; }, qxplserver::kWait));
    ExpectOneError(first, 1, 1, L"The device assignment was replaced by a newer one.");
    // Checked after ExpectOneError has settled the link, so a late extra answer to the second
    // caller would be counted here too.
    EXPECT_EQ(second->results, 1);
    EXPECT_EQ(second->errors, 0);
}

TEST_F(AssignmentOverLink, AnEntryDisposedDuringTheManagerSyncAnswersDisposed)
{
    // The device's sync answers late; the entry goes meanwhile.
    ASSERT_TRUE(Script({R"({"op":"md_script","step":"sync","delay":1,"times":1})"}));
    const auto computer = Computer(7);
    const auto heard = std::make_shared<Heard>();
    computer->AssignAsManagedDeviceAsync(L"", 3, Caller(heard, pl.link.gui));
    ASSERT_TRUE(WaitStep("sync", 1));
    // The test's own pointer keeps the object alive, so the late answer meets an entry that is
    // disposed but not destroyed.
    ASSERT_TRUE(pl.RunOnBackend([&] { computer->Dispose(qxpartnerlist::Detail::DisposeReasonRemovedByUs); }));
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return heard->Count() > 0; }, qxplserver::kWait));
    // The message names the stage that found the entry disposed, and id 5 tells this ending from a
    // refusal (1) and the expired bound (2).
    ExpectOneError(heard, 1, 5, L"FinalizeAssignAsManagedDevice on disposed object");
}

} // namespace

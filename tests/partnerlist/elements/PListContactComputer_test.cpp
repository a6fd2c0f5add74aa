/*
 * Checks how a PListContactComputer carries pushes and reloads from its backend copy to its GUI
 * copy. Each test applies a change to a fresh entry, finds the backend copy new at once and the
 * GUI copy still old, then runs the queued GUI job and compares again. Pushes go in through the
 * two Apply methods and alter only their own fields, while reloads replace the whole record. The
 * fixture counts the changed signals in one member shared by the entries it makes, so a test that
 * builds several has to reset it.
 */
#include "partnerlist/elements/PListContactComputer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "tests/support/PListTestBundle.h"

namespace
{

using qxhelper::BCommand;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::PListOnlineStateDetails;
using qxpartnerlist::Detail::PListContactComputer;
using qxpartnerlist::Detail::PListContactComputerData;

// The defaults are all non-zero, so a field that a push resets to 0 can be told from one it leaves
// alone.
PListContactComputerData ContactComputerRecord(std::uint32_t state = 2, PListOnlineStateDetails details = {7, 8},
                                std::uint32_t value45 = 45)
{
    return PListContactComputerData(PListContactID(5), PListMarrockID(123456789), 3, details, value45, state);
}

class PListContactComputerTest : public ::testing::Test
{
protected:
    qxpltest::PListTestBundle bundle;
    int signals = 0;

    // The slot captures a raw pointer, since a shared pointer kept in the entry's own slot would
    // stop the entry from ever being released.
    boost::shared_ptr<PListContactComputer> Make(const PListContactComputerData& data = ContactComputerRecord())
    {
        auto computer = boost::make_shared<PListContactComputer>(bundle.dependency, data);
        PListContactComputer* raw = computer.get();
        computer->RegisterContactComputerChangedSlot(
            [this, raw](const boost::shared_ptr<qxpartnerlist::IPListContactComputer>& changed)
            {
                EXPECT_EQ(changed.get(), raw);
                ++signals;
            });
        return computer;
    }
};

// ---- pushed online states --------------------------------------------------

struct PushCase
{
    const char* name;
    bool details; // type 9 (the two values) or type 33 (the state)
    std::function<void(BCommand&)> params;
    std::uint32_t state;
    PListOnlineStateDetails expected;
};

TEST_F(PListContactComputerTest, EveryPushSetsWhatItCarriesAndSignalsOnce)
{
    // A value that is missing or not four bytes long counts as 0 and still overwrites the old one:
    // 39 sent in two bytes takes the state from 2 to 0. The push type limits what is touched, so
    // type 33 leaves {7, 8} and type 9 leaves state 2. An unchanged state signals too, unlike an
    // equal reload.
    const PushCase cases[] = {
        {"state", false, [](BCommand& c) { c.AddParamValue(39, 5u); }, 5, {7, 8}},
        {"state without 39", false, [](BCommand&) {}, 0, {7, 8}},
        {"state of two bytes", false, [](BCommand& c) { c.AddParam(39, "\x05\x00", 2); }, 0, {7, 8}},
        {"state unchanged", false, [](BCommand& c) { c.AddParamValue(39, 2u); }, 2, {7, 8}},
        {"both values",
         true,
         [](BCommand& c)
         {
             c.AddParamValue(40, 1u);
             c.AddParamValue(113, 2u);
         },
         2,
         {1, 2}},
        {"only 113", true, [](BCommand& c) { c.AddParamValue(113, 9u); }, 2, {0, 9}},
        {"only 40", true, [](BCommand& c) { c.AddParamValue(40, 9u); }, 2, {9, 0}},
        {"no values", true, [](BCommand&) {}, 2, {0, 0}},
        {"40 of eight bytes", true, [](BCommand& c) { c.AddParamValue(40, std::uint64_t{9}); }, 2, {0, 0}},
    };
    for (const PushCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        signals = 0;
        auto computer = Make();
        BCommand push(c.details ? 9 : 33);
        c.params(push);
        if (c.details)
            computer->ApplyOnlineStateDetails(push);
        else
            computer->ApplyOnlineState(push);

        EXPECT_EQ(computer->GetBackendData().GetOnlineState(), c.state);
        EXPECT_EQ(computer->GetBackendData().GetOnlineStateDetails(), c.expected);
        // The bundle's dispatchers have not run yet, so the GUI copy must still equal the starting
        // record.
        EXPECT_EQ(computer->GetGuiData(), ContactComputerRecord());
        bundle.RunAll();
        EXPECT_EQ(computer->GetOnlineState(), c.state);
        EXPECT_EQ(computer->GetOnlineStateDetails(), c.expected);
        EXPECT_EQ(signals, 1);
    }
}

// A GUI dispatcher that runs the job the test picks, so that a push's step
// can run while a reload's step still waits.
class PickingDispatcher : public qxclientbase::IDispatcher
{
public:
    void Post(Handler handler) override { jobs.push_back(std::move(handler)); }
    // Queues just as Post does, so no step runs inside the call that hands it over and the test
    // alone decides the order.
    void Dispatch(Handler handler) override { Post(std::move(handler)); }
    bool IsCurrent() override { return false; }
    void Run(std::size_t index)
    {
        // The job is moved out but its slot stays, which keeps the other indexes valid. A job that
        // posts again may reallocate the vector without harm to this local.
        Handler job = std::move(jobs.at(index));
        job();
    }
    std::vector<Handler> jobs;
};

TEST_F(PListContactComputerTest, PushHandsTheGuiCopyOnlyTheStateAndItsValues)
{
    auto gui = boost::make_shared<PickingDispatcher>();
    auto dependency = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
        gui, bundle.backend, nullptr, nullptr, nullptr, nullptr,
        qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, nullptr, false);
    auto computer = boost::make_shared<PListContactComputer>(dependency, ContactComputerRecord());

    // This reload queues job 0 and the push below queues job 1; the test then runs them in
    // reverse.
    computer->Refresh(ContactComputerRecord(2, {7, 8}, 99));
    BCommand push(33);
    push.AddParamValue(39, 3u);
    computer->ApplyOnlineState(push);
    ASSERT_EQ(gui->jobs.size(), 2u);

    // The push's step alone: the reload's value 45 is not its business.
    gui->Run(1);
    EXPECT_EQ(computer->GetGuiData(), ContactComputerRecord(3, {7, 8}, 45));
    gui->Run(0);
    // The reload's step writes the whole record it was posted with, so running it last takes the
    // state from 3 back to 2 and value 45 from 45 to 99.
    EXPECT_EQ(computer->GetGuiData(), ContactComputerRecord(2, {7, 8}, 99));
    gui->jobs.clear(); // the steps hold the entry, which holds the dispatcher
}

// ---- reloads ---------------------------------------------------------------

TEST_F(PListContactComputerTest, EqualReloadPostsNothingAndAChangedOneReplacesTheWholeGuiCopy)
{
    auto computer = Make();
    const int posted = bundle.gui->Posted();
    // An equal record is dropped before anything is queued, through either reload call, so the
    // count of posted jobs stays put.
    EXPECT_FALSE(computer->RefreshIfChanged(ContactComputerRecord()));
    computer->Refresh(ContactComputerRecord());
    EXPECT_EQ(bundle.gui->Posted(), posted);

    const PListContactComputerData changed(PListContactID(5), PListMarrockID(987654321), 3, {1, 1}, 46, 5);
    EXPECT_TRUE(computer->RefreshIfChanged(changed));
    EXPECT_EQ(computer->GetBackendData(), changed);
    EXPECT_EQ(computer->GetGuiData(), ContactComputerRecord());
    bundle.RunAll();
    EXPECT_EQ(computer->GetGuiData(), changed);
    EXPECT_EQ(computer->GetMarrockID(), PListMarrockID(987654321));
    EXPECT_EQ(signals, 1);
}

} // namespace

/*
 * Checks how the managed-device states of a fake list's computers become one published set of
 * devices, and when the complete, added and removed signals fire. A typical test fills the fake
 * list, creates the observer and then the helper on it, and records the helper's signals as short
 * strings, so comparing them checks their order too. Changes come in either on a computer, through
 * SetManagedDevice, or on the list, through its added, removed and completion signals. The
 * recording slots are connected only after creation, so what the helper signals while it is being
 * created is not recorded.
 */
#include "partnerlist/elements/ManagedDeviceInformationHelper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FollowerFakes.h"
#include "partnerlist/elements/PartnerListElementObserver.h"
#include "tests/support/FakeManagedDevice.h"
#include "tests/support/LogCapture.h"

namespace
{

using namespace qxpartnerlist;
using qxfollowertest::FakeComputer;
using qxfollowertest::FakeGroup;
using qxfollowertest::FakePartnerList;
using qxpartnerlist::Detail::ManagedDeviceInformationHelper;
using qxpartnerlist::Detail::PartnerListElementObserver;
using qxpltest::FakeManagedDevice;
using Events = std::vector<std::string>;

// A computer in state 1 holds back the completion. One in state 2 counts as known but has no
// device to publish, and one in state 3 is known and has its device published.
constexpr std::int32_t kUnknown = 1;
constexpr std::int32_t kNotManaged = 2;
constexpr std::int32_t kManaged = 3;

// Group 1 holds the computers the test makes; devices are told apart by the
// rights value the test gives them.
class ManagedDeviceInformationHelperTest : public ::testing::Test
{
public:
    boost::shared_ptr<FakePartnerList> list = boost::make_shared<FakePartnerList>();
    boost::shared_ptr<PartnerListElementObserver> observer;
    boost::shared_ptr<ManagedDeviceInformationHelper> helper;
    Events events;
    // Declared after events and therefore destroyed before it: the slots are cut while the event
    // list they write to still exists.
    std::vector<boost::signals2::scoped_connection> connections;

    ManagedDeviceInformationHelperTest() { list->groups = {boost::make_shared<FakeGroup>(1)}; }

    static boost::shared_ptr<FakeManagedDevice> Device(std::uint32_t tag)
    {
        auto device = boost::make_shared<FakeManagedDevice>();
        device->rights = tag;
        return device;
    }

    // Puts the computer into the list without raising computerAdded, so the helper finds it only
    // by scanning. Call it before Create, or before a completion that is meant to see the
    // computer. A deviceTag of 0 leaves the computer without a device.
    boost::shared_ptr<FakeComputer> Computer(std::uint32_t id, std::int32_t state, std::uint32_t deviceTag = 0)
    {
        auto computer = boost::make_shared<FakeComputer>(id, 1);
        computer->managedDeviceState = state;
        if (deviceTag != 0)
            computer->device = Device(deviceTag);
        list->computers.push_back(computer);
        return computer;
    }

    // Gives "computer id/device rights", so computer 5 with device 50 reads "5/50". A 0 on either
    // side stands for a computer that is gone or a device that is absent. The computer is fetched
    // once into a local, which keeps it alive between the null check and the use.
    static std::string Describe(const ManagedDeviceInformation& information)
    {
        const auto computer = information.GetComputer();
        return std::to_string(computer ? computer->GetID().GetValue() : 0) + "/" +
               std::to_string(information.GetManagedDevice() ? information.GetManagedDevice()->GetRights() : 0);
    }
    // Joins the entries with single spaces in the order the helper gives them, and yields an empty
    // text when nothing is published.
    static std::string Describe(const std::vector<ManagedDeviceInformation>& information)
    {
        std::string text;
        for (const auto& entry : information)
            text += (text.empty() ? "" : " ") + Describe(entry);
        return text;
    }

    // The completeness of the list is set first because the helper acts on it while being created:
    // a complete list is scanned at once, an incomplete one only when it completes. The observer
    // has to exist before the helper, which takes it as an argument.
    void Create(bool complete = true)
    {
        list->complete = complete;
        observer = PartnerListElementObserver::Create(list);
        helper = ManagedDeviceInformationHelper::Create(list, observer);
        Record();
    }

    void Record()
    {
        connections.emplace_back(
            helper->RegisterInformationCompleteSlot([this](const std::vector<ManagedDeviceInformation>& all)
                                                    { events.push_back("complete [" + Describe(all) + "]"); }));
        connections.emplace_back(helper->RegisterManagedDeviceAddedSlot(
            [this](const ManagedDeviceInformation& one) { events.push_back("added " + Describe(one)); }));
        connections.emplace_back(helper->RegisterManagedDeviceRemovedSlot(
            [this](const ManagedDeviceInformation& one) { events.push_back("removed " + Describe(one)); }));
    }

    std::string Published() const { return Describe(helper->GetManagedDeviceInformation()); }
};

TEST_F(ManagedDeviceInformationHelperTest, AListWhoseStatesAreAllKnownCompletesInsideCreate)
{
    // Has to exist before Create, because the awaited line is logged during it.
    qxtestlog::LogCapture log;
    Computer(5, kManaged, 50);
    Computer(6, kNotManaged);
    Computer(7, kManaged, 70);
    Create();
    EXPECT_TRUE(helper->IsInformationAvailable());
    EXPECT_TRUE(events.empty()) << "the complete signal fired before anyone could connect";
    // No slot was connected in time to hear the complete signal, so the log line shows that the
    // completion ran, and ran once.
    EXPECT_EQ(log.Count("ManagedDeviceInformationHelper::NotifyManagedDeviceInit(): All ManagedDevice information "
                        "received."),
              1u);
    // Searched piece by piece, so the test does not depend on the order in which the two devices
    // are published.
    const std::string published = Published();
    EXPECT_NE(published.find("5/50"), std::string::npos);
    EXPECT_NE(published.find("7/70"), std::string::npos);
    EXPECT_EQ(published.find("6/"), std::string::npos) << "no device, not published";
}

// Without computers there is no unknown state to wait for, so the helper must not hold out for a
// first computer.
TEST_F(ManagedDeviceInformationHelperTest, AnEmptyListCompletesAtOnce)
{
    Create();
    EXPECT_TRUE(helper->IsInformationAvailable());
    EXPECT_TRUE(helper->GetManagedDeviceInformation().empty());
}

TEST_F(ManagedDeviceInformationHelperTest, AnUnknownStateKeepsTheHelperWaitingUntilItIsKnown)
{
    const auto waiting = Computer(5, kUnknown);
    Computer(6, kManaged, 60);
    Create();
    EXPECT_FALSE(helper->IsInformationAvailable());
    // Computer 6 already has device 60, but nothing is published while computer 5 is still
    // unknown.
    EXPECT_TRUE(helper->GetManagedDeviceInformation().empty());
    // Neither unknown again nor a state that never counts completes it.
    waiting->SetManagedDevice(0, nullptr);
    waiting->SetManagedDevice(kUnknown, nullptr);
    EXPECT_TRUE(events.empty());
    waiting->SetManagedDevice(kManaged, Device(50));
    // The device that ends the wait is part of the complete signal and gets no added signal of its
    // own. The expected text is built from Published() so that the order of 5/50 and 6/60 does not
    // matter.
    EXPECT_EQ(events, (Events{"complete [" + Published() + "]"}));
    EXPECT_TRUE(helper->IsInformationAvailable());
    EXPECT_NE(Published().find("5/50"), std::string::npos);
    EXPECT_NE(Published().find("6/60"), std::string::npos);
}

TEST_F(ManagedDeviceInformationHelperTest, AfterCompletionEachDeviceThatComesOrGoesIsAnnounced)
{
    const auto computer = Computer(5, kNotManaged);
    Create();
    const auto first = Device(50);
    computer->SetManagedDevice(kManaged, first);      // 2 -> 3
    computer->SetManagedDevice(kManaged, first);      // the same again: nothing
    computer->SetManagedDevice(kNotManaged, nullptr); // 3 -> 2
    computer->SetManagedDevice(kManaged, Device(51));
    // After completion, falling back to unknown removes the device just as state 2 does, but it
    // does not put the helper back to waiting.
    computer->SetManagedDevice(kUnknown, nullptr); // 3 -> 1
    computer->SetManagedDevice(kUnknown, nullptr);
    EXPECT_EQ(events, (Events{"added 5/50", "removed 5/50", "added 5/51", "removed 5/51"}));
    EXPECT_EQ(Published(), "");
    EXPECT_TRUE(helper->IsInformationAvailable()) << "known stays known";
}

TEST_F(ManagedDeviceInformationHelperTest, ADeviceReplacedBehindAnUnchangedStateIsPublished)
{
    const auto computer = Computer(5, kManaged, 50);
    Create();
    // The state is 3 before and after, so only a comparison of the devices themselves can notice
    // the change. The old device is reported as removed before the new one is added.
    computer->SetManagedDevice(kManaged, Device(51));
    EXPECT_EQ(events, (Events{"removed 5/50", "added 5/51"}));
    EXPECT_EQ(Published(), "5/51");
}

TEST_F(ManagedDeviceInformationHelperTest, ComputersOfTheObserverAreFollowedAndDropped)
{
    const auto kept = Computer(5, kManaged, 50);
    Create();
    auto added = boost::make_shared<FakeComputer>(6, 1);
    added->managedDeviceState = kManaged;
    added->device = Device(60);
    // The computer is not in list->computers, so the signal alone has to make the helper follow
    // it.
    list->computerAdded(PListComputerAddedSignalArgs(added));
    const auto plain = boost::make_shared<FakeComputer>(7, 1);
    plain->managedDeviceState = kNotManaged;
    // State 2 brings no device, so computer 7 causes no event when it comes and none when it goes.
    list->computerAdded(PListComputerAddedSignalArgs(plain));
    list->computerRemoved(PListComputerRemovedSignalArgs(kept));
    list->computerRemoved(PListComputerRemovedSignalArgs(plain));
    EXPECT_EQ(events, (Events{"added 6/60", "removed 5/50"}));
    EXPECT_EQ(Published(), "6/60");
    EXPECT_EQ(kept->Subscribers(), 0u) << "a dropped computer is no longer followed";
    // A group that leaves takes its computers' devices with it.
    events.clear();
    // No computerRemoved is raised for computer 6. The removal of its group alone has to take
    // device 60 out of the published set.
    list->groupRemoved(PListGroupRemovedSignalArgs(list->groups[0]));
    EXPECT_EQ(events, (Events{"removed 6/60"}));
}

// Removing computers while waiting: the completion comes exactly when every
// computer still in the list is known, whichever of them left.
TEST_F(ManagedDeviceInformationHelperTest, RemovalsWhileWaitingCountOnlyWhatLeaves)
{
    struct Case
    {
        const char* name;
        std::vector<std::int32_t> states; // of computers 1, 2, 3
        std::uint32_t removed;            // id
        bool completeAfterRemoval;
        std::uint32_t lastUnknown; // id made known next; 0: none
    };
    // In the first case the states are 2, 1, 1: removing computer 2 leaves computer 3 unknown, so
    // the helper waits until 3 gets state 2. In the second they are 2, 1, 2: removing the known
    // computer 1 must not shorten the wait, since computer 2 is still unknown. A helper that
    // counted every removal as one unknown less would complete too early there.
    const std::vector<Case> cases = {
        {"an unknown one leaves, another still unknown", {kNotManaged, kUnknown, kUnknown}, 2, false, 3},
        {"a known one leaves, another still unknown", {kNotManaged, kUnknown, kNotManaged}, 1, false, 2},
        {"the last unknown one leaves", {kNotManaged, kUnknown, kNotManaged}, 2, true, 0},
        {"two unknown, one leaves", {kUnknown, kUnknown, kManaged}, 1, false, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixture's constructor runs once for the whole test, so each case needs its own list
        // with group 1 set up again.
        list = boost::make_shared<FakePartnerList>();
        list->groups = {boost::make_shared<FakeGroup>(1)};
        events.clear();
        // Cuts the slots on the previous case's helper, so that nothing it signals while being
        // replaced lands in this case's events.
        connections.clear();
        std::vector<boost::shared_ptr<FakeComputer>> computers;
        for (std::uint32_t id = 1; id <= c.states.size(); ++id)
            computers.push_back(Computer(id, c.states[id - 1], c.states[id - 1] == kManaged ? id * 10 : 0));
        Create();
        ASSERT_FALSE(helper->IsInformationAvailable());
        // Ids start at 1 and the vector at 0, hence the minus one.
        list->computerRemoved(PListComputerRemovedSignalArgs(computers[c.removed - 1]));
        EXPECT_EQ(helper->IsInformationAvailable(), c.completeAfterRemoval);
        if (c.lastUnknown != 0)
        {
            computers[c.lastUnknown - 1]->SetManagedDevice(kNotManaged, nullptr);
            EXPECT_TRUE(helper->IsInformationAvailable());
        }
        // The one event is the completion, whether the removal or the last state change brought
        // it. A managed computer, such as 3 with device 30 in the last case, is covered by that
        // signal and not announced separately.
        EXPECT_EQ(events.size(), 1u) << "one complete signal";
    }
}

TEST_F(ManagedDeviceInformationHelperTest, AnIncompleteListIsScannedAtEachCompletion)
{
    const auto computer = Computer(5, kManaged, 50);
    Create(false);
    EXPECT_FALSE(helper->IsInformationAvailable());
    computer->SetManagedDevice(kNotManaged, nullptr);
    EXPECT_TRUE(events.empty()) << "nothing followed before the list completes";
    computer->SetManagedDevice(kManaged, Device(51));
    // The scan reads the computer as it is now, so device 51 is published and the earlier device
    // 50 never appears.
    list->Complete();
    EXPECT_EQ(events, (Events{"complete [5/51]"}));
    // Completing again starts over with a fresh scan and one more complete
    // signal; the computer is followed once. The observer, registering
    // afresh first, announces the computer again, and an announced computer
    // in state 3 is published whether or not it was held already.
    list->Complete();
    EXPECT_EQ(events, (Events{"complete [5/51]", "added 5/51", "complete [5/51]"}));
    EXPECT_EQ(computer->Subscribers(), 1u);
}

TEST_F(ManagedDeviceInformationHelperTest, AfterDisposeNothingIsPublished)
{
    const auto computer = Computer(5, kManaged, 50);
    Create();
    helper->Dispose();
    EXPECT_TRUE(helper->IsDisposed());
    EXPECT_FALSE(helper->IsInformationAvailable());
    EXPECT_TRUE(helper->GetManagedDeviceInformation().empty());
    computer->SetManagedDevice(kNotManaged, nullptr);
    // Computer() also puts 6 into the list, so both this signal and the scan at the next
    // completion would publish it if the helper were still listening.
    list->computerAdded(PListComputerAddedSignalArgs(Computer(6, kManaged, 60)));
    list->Complete();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(computer->Subscribers(), 0u);
}

TEST_F(ManagedDeviceInformationHelperTest, TheRecordHoldsItsComputerWeakly)
{
    auto computer = boost::make_shared<FakeComputer>(5, 1);
    const ManagedDeviceInformation information(computer, Device(50));
    EXPECT_EQ(information.GetComputer(), computer);
    // This was the last strong pointer to the computer, so the record can no longer hand it out.
    // The device was passed in as a temporary, so only the record keeps it alive.
    computer.reset();
    EXPECT_FALSE(information.GetComputer());
    EXPECT_EQ(information.GetManagedDevice()->GetRights(), 50);
}

} // namespace

// The local device on the tool's real settings object (link state, the cached
// device id, the one account slot) and, over a real link to the stand-in
// device service, what it tells the service.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "account/login/device/LocalDevice.h"
#include "account/login/exchange/IAccountSlot.h"
#include "account/login/machine/KeepAliveSource.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/ToolIpcSession.h"

using qxguibackend::Detail::IAccountSlot;
using qxguibackend::Detail::ILocalDevice;
using qxguibackend::Detail::LocalDevice;
using qxpeers::DeviceServiceRecord;

namespace
{
// Limit for each single wait on the service's records. The waits are asserted, so a run that hits
// the limit ends there and never reads a record that was not filled in.
constexpr auto kLocalDeviceWait = std::chrono::seconds(20);

// Stands in for the slot the device hands out. The tests only look at whether a slot is given and
// when it dies, so Authenticate calls none of its callbacks and the queries answer false.
class LocalDeviceFakeSlot : public IAccountSlot
{
public:
    void Authenticate(std::shared_ptr<qxguibackend::Detail::ISender>, boost::shared_ptr<qxclientbase::IDispatcher>,
                      boost::shared_ptr<qxclientbase::IDispatcher>, std::shared_ptr<qxguibackend::Detail::LoginKey>,
                      std::int32_t, std::uint32_t, ResultCallback, ErrorCallback,
                      std::shared_ptr<qxguibackend::Account::ILoginStatistics>, bool) override
    {
    }
    bool HasLogin() override { return false; }
    bool IsTfaPending() override { return false; }
    bool CancelLogin() override { return false; }
    void Reserved() override {}
};

// A device on settings of its own plus a counter of its change signals. The connection is the last
// member, so it is destroyed first: the handler writes to changed through this and must be cut off
// before the other members go.
struct Device
{
    std::shared_ptr<qxgui::UserSettingsGUI> settings = std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
    std::shared_ptr<LocalDevice> device;
    int changed = 0;
    boost::signals2::scoped_connection connection;

    // Fills the settings before Create, so the device finds its starting state there instead of
    // seeing it arrive as changes. The counter is connected last and therefore starts at 0
    // whatever happened during creation.
    Device(bool loggedIn, std::int32_t id)
    {
        Set(loggedIn, id);
        device = LocalDevice::Create(settings, nullptr,
                                     [](const std::shared_ptr<ILocalDevice>& owner)
                                     {
                                         EXPECT_TRUE(owner != nullptr);
                                         return std::make_shared<LocalDeviceFakeSlot>();
                                     });
        connection = device->ConnectChanged([this] { ++changed; });
    }
    // Two separate writes, link state first and id second, so a device that is already listening
    // sees them as two changes with a moment in between.
    void Set(bool loggedIn, std::int32_t id)
    {
        settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(loggedIn), 0, qxhelper::ChangedByUser);
        SetId(id);
    }
    void SetId(std::int32_t id)
    {
        settings->SetValue(L"ClientIdOfSession", qxhelper::PropertyValue(id), 0, qxhelper::ChangedByUser);
    }
};

// The action is captured by value because the predicate is used after this function has returned.
// The checks on kind, class and type come first, so the decoded JSON is looked into for matching
// frames only.
std::function<bool(const DeviceServiceRecord&)> IsHubAction(int action)
{
    return [action](const DeviceServiceRecord& r)
    { return r.kind == "frame" && r.cls == 1 && r.type == 110 && r.json["decoded"]["action"].Int() == action; };
}
} // namespace

TEST(LocalDevice, LinkUpWithoutIdSignalsNothingUntilAnIdArrives)
{
    // Logged in with id 0: the flag needs both a link and an id other than 0, so it stays false
    // here.
    Device d(true, 0);
    // The login machinery sees the device through its keep-alive source.
    qxguibackend::Detail::KeepAliveSource source(d.device);
    int sourceChanged = 0;
    // Declared after the counter it writes to, so it disconnects before the counter goes out of
    // scope.
    boost::signals2::scoped_connection sourceConnection = source.ConnectChanged([&] { ++sourceChanged; });
    EXPECT_FALSE(d.device->GetKeepAliveFlag());
    EXPECT_FALSE(source.IsOnline());
    EXPECT_EQ(0u, d.device->GetDeviceId());

    d.SetId(5);
    EXPECT_TRUE(d.device->GetKeepAliveFlag());
    EXPECT_TRUE(source.IsOnline());
    EXPECT_EQ(5u, d.device->GetDeviceId());
    EXPECT_EQ(5u, source.GetDeviceId());
    // Going from id 0 to 5 turns the flag on once, and both the device and the source pass that on
    // exactly once.
    EXPECT_EQ(1, d.changed);
    EXPECT_EQ(1, sourceChanged);
}

TEST(LocalDevice, DeviceIdFollowsTheSettingFromOneIdToAnother)
{
    Device d(true, 5);
    ASSERT_EQ(5u, d.device->GetDeviceId());
    // Later checks compare with this count, so they do not depend on how many signals were sent
    // before.
    const int before = d.changed;

    // The settings signal passes the previous value: the cache moves on from
    // it, so a later logout or login sends the new id.
    d.SetId(9);
    EXPECT_EQ(9u, d.device->GetDeviceId());
    EXPECT_TRUE(d.device->GetKeepAliveFlag());
    // The keep-alive flag did not change: nothing to signal.
    EXPECT_EQ(before, d.changed);

    // A second step proves that the cache really moved to 9. Had it still held 5, this change from
    // 9 would not match it and 11 would not be taken over.
    d.SetId(11);
    EXPECT_EQ(11u, d.device->GetDeviceId());
}

TEST(LocalDevice, LinkLossClearsTheIdAndALaterIdChangeDoesNotRestoreIt)
{
    Device d(true, 5);
    const int before = d.changed;
    // Only the link state is written. The id setting still holds 5, yet the device must report 0
    // while the link is down.
    d.settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(false), 0, qxhelper::ChangedByUser);
    EXPECT_EQ(0u, d.device->GetDeviceId());
    EXPECT_FALSE(d.device->GetKeepAliveFlag());
    EXPECT_EQ(before + 1, d.changed);

    // The change comes from 5 while the cache holds 0: it stays 0.
    d.SetId(8);
    EXPECT_EQ(0u, d.device->GetDeviceId());
    EXPECT_EQ(before + 1, d.changed);

    // The returning link reads the id setting afresh, so the 8 written while it was down shows up
    // now. Loss and return give one signal each, the id change between them none.
    d.settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(true), 0, qxhelper::ChangedByUser);
    EXPECT_EQ(8u, d.device->GetDeviceId());
    EXPECT_TRUE(d.device->GetKeepAliveFlag());
    EXPECT_EQ(before + 2, d.changed);
}

TEST(LocalDevice, HandsOutOneAccountSlotAtATimeAndOnlyWhileOnline)
{
    // The id is already 5, so the refusal below can only come from the link.
    Device d(false, 5);
    EXPECT_EQ(nullptr, d.device->CreateAccountSlot()) << "link down";

    d.settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(true), 0, qxhelper::ChangedByUser);
    auto first = d.device->CreateAccountSlot();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, d.device->CreateAccountSlot()) << "first slot still lives";
    // Dropping the test's reference is enough to free the place; the device needs no separate call
    // to learn that the slot is gone.
    first.reset();
    auto second = d.device->CreateAccountSlot();
    EXPECT_NE(nullptr, second);
    // Released before the id goes to 0, so that the last refusal is due to the missing id and not
    // to a slot that still lives.
    second.reset();

    d.SetId(0);
    EXPECT_FALSE(d.device->GetKeepAliveFlag());
    EXPECT_EQ(nullptr, d.device->CreateAccountSlot()) << "online without a device id";
}

TEST(LocalDevice, HandlersOutliveNoDevice)
{
    Device d(true, 5);
    std::weak_ptr<LocalDevice> weak = d.device;
    d.connection.disconnect();
    d.device.reset();
    // Expired after one reset: neither the handlers on the settings nor the slot factory keep the
    // device alive.
    EXPECT_TRUE(weak.expired());
    // Both values differ from the stored ones, so the settings signal real changes after the
    // device has gone. There is nothing to expect; the test passes if no handler touches the dead
    // device.
    d.Set(false, 6);
    d.Set(true, 7);
}

TEST(LocalDevice, TellsTheServiceAboutTheAccountAndTheLogin)
{
    qxpeers::ToolIpcSession session(qxpeers::MakeToolSettings());
    ASSERT_TRUE(session.Connect()) << session.Diagnostics();
    auto& service = session.Service();
    // Shares the session's settings and keep-alive, so what the device sends goes over the
    // session's link. The factory may answer null because this test asks for no slot.
    const auto device = LocalDevice::Create(session.Settings(), session.KeepAlive(),
                                            [](const std::shared_ptr<ILocalDevice>&) { return nullptr; });

    device->SetAccount(10, 20);
    DeviceServiceRecord set;
    ASSERT_TRUE(service.WaitFor(IsHubAction(1), kLocalDeviceWait, &set)) << session.Diagnostics();
    const auto& entries = set.json["decoded"]["entries"];
    // Asserted, not just expected, because the loop below indexes both entries.
    ASSERT_EQ(2u, entries.Size()) << service.RecordText();
    // The two arguments travel as separate entries in a fixed order: 10 under key 16, then 20
    // under key 17.
    const int keys[] = {16, 17};
    const int values[] = {10, 20};
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(1, entries[i]["type"].Int());
        EXPECT_EQ(keys[i], entries[i]["key"].Int());
        EXPECT_EQ(1, entries[i]["value_type"].Int());
        EXPECT_EQ(values[i], entries[i]["value"].Int());
    }

    // Clearing names the same two keys, 16 and 17, in a list of keys without values.
    device->ResetAccount();
    DeviceServiceRecord clear;
    ASSERT_TRUE(service.WaitFor(IsHubAction(2), kLocalDeviceWait, &clear)) << session.Diagnostics();
    ASSERT_EQ(2u, clear.json["decoded"]["keys"].Size());
    EXPECT_EQ(16, clear.json["decoded"]["keys"][0].Int());
    EXPECT_EQ(17, clear.json["decoded"]["keys"][1].Int());

    device->SendFlagNotification17();
    DeviceServiceRecord flag;
    // Param(1) belongs to the predicate because other frames of the same class and type may pass
    // by. The text is 17, hex 11, written as four bytes with the lowest first.
    ASSERT_TRUE(service.WaitFor([](const DeviceServiceRecord& r)
                                { return qxpeers::IsFrame(1, 23)(r) && r.Param(1) == "11000000"; },
                                kLocalDeviceWait, &flag))
        << session.Diagnostics();
    EXPECT_EQ("11000000", flag.Param(1));
    EXPECT_EQ("01", flag.Param(4));
}

// The observer that turns "Is_Logged_In" and "ClientIdOfSession" into one
// logged-in state, on the tool's real settings object.
#include <gtest/gtest.h>

#include "ipc/service/InterProcessShared.h"
#include "settings/schemas/UserSettingsGUI.h"

using qxshared::KeepAliveConnectionObserver;

namespace
{
struct Fixture
{
    std::shared_ptr<qxgui::UserSettingsGUI> settings = std::make_shared<qxgui::UserSettingsGUI>(L"14.1.75 Sandovar");
    std::shared_ptr<KeepAliveConnectionObserver> observer = KeepAliveConnectionObserver::Create(settings);
    int connected = 0;
    int disconnected = 0;

    void Set(bool loggedIn, std::int32_t clientId)
    {
        settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(loggedIn), 0, qxhelper::ChangedByUser);
        settings->SetValue(L"ClientIdOfSession", qxhelper::PropertyValue(clientId), 0, qxhelper::ChangedByUser);
    }
    KeepAliveConnectionObserver::Handler OnConnected()
    {
        return [this] { ++connected; };
    }
    KeepAliveConnectionObserver::Handler OnDisconnected()
    {
        return [this] { ++disconnected; };
    }
};
} // namespace

TEST(KeepAliveConnectionObserver, ConnectedHandlerRunsOnceUnlessKept)
{
    Fixture f;
    f.Set(true, 0);
    EXPECT_EQ(1, f.observer->SetConnectedHandler(f.OnConnected(), false));
    EXPECT_EQ(0, f.connected);

    f.Set(true, 3);
    EXPECT_EQ(1, f.connected);
    // Cleared after its call: a new one is taken, and called at once while
    // the state is still connected.
    EXPECT_EQ(2, f.observer->SetConnectedHandler(f.OnConnected(), false));
    EXPECT_EQ(2, f.connected);

    f.Set(false, 3);
    EXPECT_EQ(1, f.observer->SetConnectedHandler(f.OnConnected(), true));
    EXPECT_EQ(3, f.observer->SetConnectedHandler(f.OnConnected(), true));
    f.Set(true, 3);
    f.Set(false, 3);
    f.Set(true, 3);
    EXPECT_EQ(4, f.connected); // kept: called at both reconnections
}

TEST(KeepAliveConnectionObserver, DisconnectedHandlerIsKeptAndChangesWithoutEffectCallNothing)
{
    Fixture f;
    f.Set(true, 5);
    EXPECT_EQ(1, f.observer->SetDisconnectedHandler(f.OnDisconnected()));
    int second = 0;
    EXPECT_EQ(3, f.observer->SetDisconnectedHandler([&] { ++second; }));

    // "Is_Logged_In" set again to true: the state does not change.
    f.settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(true), 0, qxhelper::ChangedByUser);
    EXPECT_EQ(0, f.disconnected);

    f.Set(true, 0);
    f.Set(true, 7);
    f.Set(false, 7);
    EXPECT_EQ(2, f.disconnected);
    EXPECT_EQ(0, second);
}

TEST(KeepAliveConnectionObserver, RefusesWithoutSettingsOrHandler)
{
    Fixture f;
    EXPECT_EQ(0, f.observer->SetConnectedHandler(nullptr, false));
    EXPECT_EQ(0, f.observer->SetDisconnectedHandler(nullptr));
    const auto orphan = KeepAliveConnectionObserver::Create(std::weak_ptr<qxhelper::ISettings>());
    EXPECT_EQ(0, orphan->SetConnectedHandler(f.OnConnected(), false));
}

// The subscriptions hold the observer weakly: a change after the observer is
// gone reaches nothing (AddressSanitizer would report a call into freed memory).
TEST(KeepAliveConnectionObserver, ChangesAfterTheObserverIsGoneReachNothing)
{
    Fixture f;
    f.Set(false, 0);
    EXPECT_EQ(1, f.observer->SetConnectedHandler(f.OnConnected(), true));
    EXPECT_EQ(1, f.observer->SetDisconnectedHandler(f.OnDisconnected()));
    f.observer.reset();
    f.Set(true, 9);
    f.Set(false, 9);
    EXPECT_EQ(0, f.connected);
    EXPECT_EQ(0, f.disconnected);
}

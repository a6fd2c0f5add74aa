// The observer that turns "Is_Logged_In" and "ClientIdOfSession" into one
// logged-in state, on the tool's real settings object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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

// Settings that hold the service's thread right after it has read the armed
// "ClientIdOfSession" inside the observer's change handler, until the test
// lets it go on: the moment between reading the state and acting on it.
class GatedSettings : public qxgui::UserSettingsGUI
{
public:
    GatedSettings() : UserSettingsGUI(L"14.1.75 Sandovar") {}

    std::int32_t GetInt(const std::wstring& key) override
    {
        const std::int32_t value = UserSettingsGUI::GetInt(key);
        if (key == L"ClientIdOfSession" && value == m_armed && std::this_thread::get_id() == m_gated)
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_released; });
        }
        return value;
    }
    void SetId(std::int32_t id)
    {
        SetValue(L"ClientIdOfSession", qxhelper::PropertyValue(id), 0, qxhelper::ChangedByUser);
    }
    // Sets the id on a thread of its own, runs the action while that thread
    // is held between its reading and its acting, then lets it finish.
    bool SetIdAround(std::int32_t id, const std::function<void()>& action)
    {
        m_armed = id;
        std::thread service(
            [&]
            {
                m_gated = std::this_thread::get_id();
                SetId(id);
            });
        bool held = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            held = m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_held; });
        }
        action();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
            m_changed.notify_all();
        }
        service.join();
        return held;
    }

private:
    std::atomic<std::int32_t> m_armed{-1};
    std::atomic<std::thread::id> m_gated{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// A handler registered while a change has read the new state but not yet acted
// on it: the change still reaches its handler, once, whichever registration
// meets it.
TEST(KeepAliveConnectionObserver, RegistrationBetweenAChangesReadAndItsActionKeepsTheChange)
{
    {
        const auto settings = std::make_shared<GatedSettings>();
        const auto observer = KeepAliveConnectionObserver::Create(settings);
        std::atomic<int> connected{0};
        std::atomic<int> disconnected{0};
        settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(true), 0, qxhelper::ChangedByUser);
        ASSERT_EQ(1, observer->SetConnectedHandler([&] { ++connected; }, true));
        EXPECT_TRUE(settings->SetIdAround(5, [&] { observer->SetDisconnectedHandler([&] { ++disconnected; }); }));
        EXPECT_EQ(1, connected.load()) << "login";
        EXPECT_EQ(0, disconnected.load()) << "login";
    }
    {
        const auto settings = std::make_shared<GatedSettings>();
        const auto observer = KeepAliveConnectionObserver::Create(settings);
        std::atomic<int> connected{0};
        std::atomic<int> disconnected{0};
        settings->SetValue(L"Is_Logged_In", qxhelper::PropertyValue(true), 0, qxhelper::ChangedByUser);
        settings->SetId(5);
        ASSERT_EQ(1, observer->SetDisconnectedHandler([&] { ++disconnected; }));
        EXPECT_TRUE(settings->SetIdAround(0, [&] { observer->SetConnectedHandler([&] { ++connected; }, true); }));
        EXPECT_EQ(0, connected.load()) << "link lost";
        EXPECT_EQ(1, disconnected.load()) << "link lost";
    }
}

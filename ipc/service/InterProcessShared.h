#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <boost/signals2/connection.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/locks/Mutex.h"
#include "foundation/version/BuildVersion.h"
#include "ipc/link/InterProcessBase.h"

namespace qxhelper
{
class ISettings;
}

namespace qxshared
{
class UserSettings;

// What a session-bound receiver of commands offers the IPC object. Nothing in
// this program creates one, so the registry stays empty; class 4 and 12
// commands are then dropped.
class ISessionReceiver
{
public:
    virtual ~ISessionReceiver() = default;
    virtual void OnSessionTerminated(bool flag) = 0;
    virtual void PostCommand(const qxhelper::BCommandPtr& command) = 0;
};

// True for a command the device service itself sent (sender type 243 is the
// router's); otherwise logs that the setting it carried was dropped.
bool IsFromDeviceService(const qxhelper::BCommand& command, const wchar_t* where);

void RegisterSessionReceiver(std::int32_t sessionId, const std::weak_ptr<ISessionReceiver>& receiver);
void UnregisterSessionReceiver(std::int32_t sessionId);

// The front-end layer above the bare link: the routing of a few Control types
// to process-wide services, wake-up commands, the logging settings the device
// service dictates and the proxy-settings thread.
class InterProcessShared : public qxinterprocessbase::InterProcessBase
{
public:
    InterProcessShared(std::uint32_t ownProcessType, const qxversion::BuildVersion& version,
                       std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = nullptr);
    ~InterProcessShared() override;

    void StopCommunication(std::int32_t reason) override;
    void ProcessControlCommand(const qxhelper::BCommandPtr& command) override;
    void ProcessCommandClass2(const qxhelper::BCommandPtr& command) override;
    void ProcessCommandClass4(const qxhelper::BCommandPtr& command) override;
    void ProcessCommandClass13(const qxhelper::BCommandPtr& command) override;
    void OnIPCInitialized() override;

    virtual void ShowMessage(const std::wstring& text, const std::wstring& caption);
    virtual void NotifySessionTerminated(const qxhelper::BCommandPtr& command, std::int32_t sessionId);

    // Control 23: a numbered flag setting for the device service.
    void SendFlagNotification(std::uint8_t id, bool value);

    // The user settings the device service's settings commands are applied
    // to; held weakly. Without them those commands are dropped.
    void SetUserSettings(const std::shared_ptr<UserSettings>& settings);

protected:
    std::shared_ptr<UserSettings> GetUserSettings() const;

    // Control 80: a network command the service forwards to a registration.
    void ForwardNetworkCommand(const qxhelper::BCommandPtr& command);

    qxhelper::Mutex m_proxySettingsLock;
    // The proxy-settings thread, started by the derived class when the router
    // answers; joined by StopCommunication.
    std::shared_ptr<std::thread> m_proxySettingsThread QX_GUARDED_BY(m_proxySettingsLock);
    // Ready once the thread's body has finished.
    std::shared_future<void> m_proxySettingsDone QX_GUARDED_BY(m_proxySettingsLock);

private:
    mutable qxhelper::Mutex m_userSettingsLock;
    std::weak_ptr<UserSettings> m_userSettings QX_GUARDED_BY(m_userSettingsLock);
};

// Turns "Is_Logged_In" and "ClientIdOfSession" into one state (logged in to a
// session or not) and calls handlers when it changes. Made only as a shared
// object: the settings' change handlers hold it weakly, so a change that runs
// on another thread while the observer goes away finds it gone instead of
// calling into freed memory.
class KeepAliveConnectionObserver : public std::enable_shared_from_this<KeepAliveConnectionObserver>
{
public:
    using Handler = std::function<void()>;

    static std::shared_ptr<KeepAliveConnectionObserver> Create(const std::weak_ptr<qxhelper::ISettings>& settings);
    ~KeepAliveConnectionObserver();

    // 0 no settings or empty handler; 1 stored, not connected; 2 stored and
    // called at once (connected); 3 one is set already (the new one dropped).
    std::uint8_t SetConnectedHandler(const Handler& handler, bool keep);
    // 0, 1 or 3 as above; it runs only at a change of the state. A change
    // that races with this call may run the connected handler from here.
    std::uint8_t SetDisconnectedHandler(const Handler& handler);

private:
    explicit KeepAliveConnectionObserver(const std::weak_ptr<qxhelper::ISettings>& settings);
    bool IsConnected() const;
    void Subscribe();
    bool OnChange();
    // The handler to run now for a connected state (dropped unless kept).
    Handler TakeConnectedHandler() QX_REQUIRES(m_mutex);
    // Records the state read now and returns the handler it calls for; the
    // connected handler also when the state was known connected already if
    // connectedAgain is set.
    Handler Reconcile(std::uint64_t changes, bool connectedAgain, bool& calledConnected);

    boost::signals2::scoped_connection m_loggedInSubscription;
    boost::signals2::scoped_connection m_clientIdSubscription;
    std::weak_ptr<qxhelper::ISettings> m_settings;
    // The settings' change handlers run on the thread that changed a setting
    // while the owner sets its handlers on its own: the handlers and the state
    // are kept under this mutex, and neither handlers nor settings run under it.
    qxhelper::Mutex m_mutex;
    Handler m_connectedHandler QX_GUARDED_BY(m_mutex);
    Handler m_disconnectedHandler QX_GUARDED_BY(m_mutex);
    bool m_keep QX_GUARDED_BY(m_mutex) = false;
    bool m_stateKnown QX_GUARDED_BY(m_mutex) = false;
    bool m_lastState QX_GUARDED_BY(m_mutex) = false;
    // Counts the change notifications handled, so that a handler being set
    // knows whether one ran while it read the settings.
    std::uint64_t m_changes QX_GUARDED_BY(m_mutex) = 0;
};

// A quick-access message-box request, read from one command. Missing or
// wrongly sized parameters read as false, empty or 0.
class QuickAccessMsgBoxData
{
public:
    explicit QuickAccessMsgBoxData(const qxhelper::BCommand& command);

    bool GetFirstFlag() const { return m_firstFlag; }
    bool GetSecondFlag() const { return m_secondFlag; }
    const std::string& GetRawText() const { return m_rawText; }
    const std::wstring& GetText3() const { return m_text3; }
    const std::wstring& GetText4() const { return m_text4; }
    const std::wstring& GetText5() const { return m_text5; }
    std::uint32_t GetNumber7() const { return m_number7; }
    std::uint32_t GetNumber9() const { return m_number9; }

private:
    bool m_firstFlag = false;
    bool m_secondFlag = false;
    std::string m_rawText;
    std::wstring m_text3;
    std::wstring m_text4;
    std::wstring m_text5;
    std::wstring m_text6;
    std::uint32_t m_number7 = 0;
    std::uint32_t m_number8 = 0;
    std::uint32_t m_number9 = 0;
};

} // namespace qxshared

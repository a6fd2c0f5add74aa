#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/weak_ptr.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/version/BuildVersion.h"
#include "ipc/service/InterProcessShared.h"
#include "ipc/service/ReconnectBackoff.h"
#include "settings/schemas/FlagNotificationSender.h"

namespace qxinterprocessbase
{
class SecureNetwork;
namespace DeviceManagement
{
class ControlCenterIPCImplementation;
}
class DefaultIpcCommandHandler;
} // namespace qxinterprocessbase

namespace qxshared
{
class CEventHub;
class CQXMessageBoxHandler;
} // namespace qxshared

namespace qxgui
{

// The configuration tool's one IPC object: the command classes it handles,
// its answers to the device service's settings, the policy when the link
// breaks, the parameters it adds to its announcement and the session-end
// events. It is also the settings' way to the device service.
class InterProcessGUI : public qxshared::InterProcessShared, public qxshared::IFlagNotificationSender
{
public:
    // Makes the object with its command dispatchers and default handler and
    // registers it as the settings' sender.
    // The link's timers come from timers; empty means the io service's.
    static std::shared_ptr<InterProcessGUI> Create(std::uint32_t ownProcessType, const qxversion::BuildVersion& version,
                                                   std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = nullptr);

    // The process-wide IPC object; readers copy it and expect it empty.
    static void SetInstance(const std::shared_ptr<InterProcessGUI>& instance);
    static std::shared_ptr<InterProcessGUI> GetInstance();

    ~InterProcessGUI() override;

    bool InitIPC(std::uint32_t portWord, std::uint8_t mode, bool serviceRunning,
                 const std::shared_ptr<qxhelper::ISettings>& settings, std::uint32_t portProperty) override;
    void OnInitIPC() override;
    std::shared_ptr<qxinterprocessbase::SecureNetwork> GetSecureNetwork() override;
    void SetStartedByService(bool startedByService) override;
    void RequestExit() override;
    void OnCommunicationStopped() override;
    void ProcessControlCommand(const qxhelper::BCommandPtr& command) override;
    void ProcessCommandClass6(const qxhelper::BCommandPtr& command) override;
    void ProcessCommandClass3(const qxhelper::BCommandPtr& command) override;
    void ProcessCommandClass26(const qxhelper::BCommandPtr& command) override;
    void ProcessCommandClass2(const qxhelper::BCommandPtr& command) override;
    // An orderly close of the link that was up is a loss like a reset.
    void OnConnectionClosed() override;
    void EventConnectFailed() override;
    void EventReadFailed() override;
    std::int32_t GetFixedCode() override;
    void AddInitIpcParameters(qxhelper::BCommand& command) override;
    void OnRouterInitialized(std::uint32_t routerType, std::int32_t routerProcessId) override;
    void OnProcessType4Announced() override;
    void ShowMessage(const std::wstring& text, const std::wstring& caption) override;

    // The settings' view (IFlagNotificationSender).
    void SendFlagNotification(std::uint8_t id, bool value) override;
    std::uint32_t GetOwnProcessType() const override;
    std::uint32_t GetBroadcastDestinations(bool running) override;
    void SendSettingsCommand(const qxhelper::BCommandPtr& command, std::uint32_t destinationMask) override;

    // Control 3 from the device service: a setting's value. Only the
    // authenticated router may set settings; a refused value is answered
    // with the one that stays in force.
    void HandleSettingsCommand(const qxhelper::BCommandPtr& command);

    // Where the object's messages are shown and its session events raised;
    // both held weakly and read at each use, so that either may be taken
    // away (set empty) while the link runs.
    void SetMessageBoxes(const std::shared_ptr<qxshared::CQXMessageBoxHandler>& messageBoxes);
    void SetEventHub(const boost::shared_ptr<qxshared::CEventHub>& hub);

    // Set when InitIPC has been called.
    bool WasInitIpcCalled() const { return m_initIpcCalled; }

    // Replaces the pauses between the reconnects after a loss (the default:
    // 250 ms doubling to 4 s, settled after 10 s up); set before InitIPC.
    void SetReconnectBackoff(const std::shared_ptr<ReconnectBackoff>& backoff);

    // Emitted once per loss of the initialized link, on the thread that saw
    // the read fail, just before the reconnects start: the link to the device
    // service broke and is being re-established. A link that breaks again
    // before it has settled is the same loss.
    boost::signals2::signal<void()> LinkLost;

    // Texts and codes with a meaning outside this class.
    static constexpr std::int32_t EventSessionTerminating = 1074;
    static constexpr std::int32_t EventSessionTerminated = 1010;
    static constexpr std::int32_t EventKeySessionId = 1000;
    static constexpr std::int32_t EventKeyReason = 1050;
    // Exit code of the two "Terminate Process" paths: the link is gone for
    // good, which is a failure, not a normal end.
    static constexpr std::int32_t LinkLostExitCode = 1;
    // The label of the one button of a message shown through ShowMessage.
    static constexpr std::int32_t DefaultButtonTextId = 1797;

protected:
    InterProcessGUI(std::uint32_t ownProcessType, const qxversion::BuildVersion& version,
                    std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers);
    // The control-center channel ends with the link: pending send results
    // fail and packet handlers are cut.
    void ShutdownControlCenter() override;
    // The back-off's pause while a loss is recovered, else the link's.
    boost::posix_time::time_duration GetRetryPause() override;

private:
    void HandleDisconnectIpc(const qxhelper::BCommandPtr& command);
    // The link that was up broke (where: the caller, for the log line): told
    // once per loss, then reconnected with growing pauses.
    void RecoverLostLink(const std::wstring& where);
    void ProcessCommandForCommandClass(const qxhelper::BCommandPtr& command);
    void SessionTerminate(const qxhelper::BCommandPtr& command);
    std::shared_ptr<qxshared::CQXMessageBoxHandler> GetMessageBoxes() const;
    boost::shared_ptr<qxshared::CEventHub> GetEventHub() const;
    static void SendProxySettings(const std::weak_ptr<InterProcessGUI>& self);

    std::shared_ptr<qxinterprocessbase::DefaultIpcCommandHandler> m_defaultHandler;
    std::shared_ptr<qxinterprocessbase::SecureNetwork> m_secureNetwork;
    // The process-wide control-center channel (Control 71); held weakly
    // like every user of it.
    std::weak_ptr<qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation> m_controlCenter;
    boost::signals2::scoped_connection m_controlCenterConnected;
    std::shared_ptr<ReconnectBackoff> m_backoff; // std::atomic_load / atomic_store only
    boost::signals2::scoped_connection m_backoffConnected;
    std::atomic<bool> m_initIpcCalled{false};
    mutable qxhelper::Mutex m_programLinksLock;
    std::weak_ptr<qxshared::CQXMessageBoxHandler> m_messageBoxes QX_GUARDED_BY(m_programLinksLock);
    boost::weak_ptr<qxshared::CEventHub> m_eventHub QX_GUARDED_BY(m_programLinksLock);
};

} // namespace qxgui

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/signals2/signal.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/system/WaitableState.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/locks/Mutex.h"
#include "foundation/threads/SharedSlot.h"
#include "foundation/version/BuildVersion.h"
#include "ipc/link/AnswerCallbackRegistry.h"
#include "ipc/link/HandlerRegistrationTable.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/LinkInbound.h"
#include "ipc/link/LinkReceiver.h"
#include "ipc/link/LinkSendQueue.h"
#include "ipc/link/LinkState.h"
#include "ipc/link/LinkTimers.h"
#include "ipc/link/LinkWire.h"
#include "ipc/link/ProcessTable.h"
#include "ipc/transport/ProcessConnector.h"

namespace qxhelper
{
class ISettings;
}

namespace qxconfiguration
{
class InterProcessConfigurationHub;
}

namespace qxinterprocessbase
{

class CommandDispatcher;
class SecureNetwork;

// The reason's name as sent in parameter 7; empty above 12.
std::wstring GetDisconnectReasonName(std::int32_t reason);

// The client end of the local IPC link to the device service: connects over
// loopback TCP, proves itself with the shared authentication values and checks
// the service's proof, announces itself, and then sends, answers and
// dispatches commands. Abstract: the program's IPC object derives from it.
// Always held by a shared pointer.
//
// It keeps the handshake and the link's face; what it holds lives in parts of
// its own, each with its one lock: the state with the connector (LinkState),
// the commands waiting for the link (LinkSendQueue), the way from the socket
// to the strands with its bounds (LinkReceiver), what becomes of a command
// received (LinkInbound), the timers of the start (LinkTimers), the
// processes of the service's star (ProcessTable), the answers awaited
// (AnswerCallbackRegistry) and the dispatchers with their handlers
// (HandlerRegistrationTable).
class InterProcessBase : public IInterProcessBase,
                         public std::enable_shared_from_this<InterProcessBase>,
                         private LinkReceiver::Owner,
                         private LinkInbound::Owner,
                         private boost::noncopyable
{
public:
    // Link states.
    using State = LinkState::State;
    static constexpr State StateIdle = LinkState::StateIdle;
    static constexpr State StateConnecting = LinkState::StateConnecting;
    static constexpr State StateAuthenticating = LinkState::StateAuthenticating;
    static constexpr State StateInitialized = LinkState::StateInitialized;

    // Values of the init-done event that InitIPC waits on.
    enum InitDone : std::int32_t
    {
        InitDoneNone = 0,
        InitDoneInitialized = 1,
        // A retry's connect could not be started, or the overall time-out
        // ended the retries: nothing would ever wake InitIPC otherwise.
        InitDoneGaveUp = 3,
        // The derived class's failure value.
        InitDoneFailed = 4,
    };

    using ProcessEntry = ProcessTable::Entry;

    // The timers of the start and of the answers awaited come from timers;
    // empty means the process-wide io service's.
    InterProcessBase(std::uint32_t ownProcessType, const qxversion::BuildVersion& buildVersion,
                     std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers = nullptr);
    ~InterProcessBase() override;

    // --- Virtual operations, in the order of the interface ---------------

    std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                              const AnswerCallback& callback, std::uint32_t timeoutSeconds,
                              bool onlyIfRunning) override;
    void RegisterHandlerForCommand(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                   const PrioritizedHandler& handler) override;
    // Every registration handed to a dispatcher; logged at start-up, when
    // command processing is first enabled.
    const HandlerRegistrationTable& GetHandlerRegistrations() const { return m_handlers; }
    virtual std::int32_t GetDisconnectReason();
    // Blocks the calling thread until the link is initialized (true) or has
    // failed (false). With a non-zero low byte of portWord the port is
    // portWord >> 16, else it comes from the settings.
    virtual bool InitIPC(std::uint32_t portWord, std::uint8_t mode, bool serviceRunning,
                         const std::shared_ptr<qxhelper::ISettings>& settings, std::uint32_t portProperty);
    // Calls off the start from any thread: an InitIPC waiting on another
    // thread returns false soon, one not yet begun returns false at once, and
    // the link makes no further connect. A program that gives up on the
    // service calls it before it joins the thread that runs InitIPC. Nothing
    // is said to the service; a link already initialized stays as it is.
    void CancelInitIPC();
    virtual void OnInitIPC();
    std::shared_ptr<SecureNetwork> GetSecureNetwork() override = 0;
    virtual void SetStartedByService(bool startedByService);
    virtual void RequestExit() = 0;
    // StopCommunication, then the control-center shutdown, then
    // OnCommunicationStopped.
    virtual void ShutdownIPC(std::int32_t reason);
    virtual void StopCommunication(std::int32_t reason);
    virtual void OnCommunicationStopped();
    virtual void ProcessControlCommand(const qxhelper::BCommandPtr& command);
    virtual void ProcessCommandClass6(const qxhelper::BCommandPtr& command);
    virtual void ProcessCommandClass3(const qxhelper::BCommandPtr& command);
    virtual void ProcessCommandClass26(const qxhelper::BCommandPtr& command);
    virtual void ProcessCommandClass2(const qxhelper::BCommandPtr& command);
    virtual void ProcessCommandClass4(const qxhelper::BCommandPtr& command);
    // Calls ProcessCommandClass4.
    virtual void ProcessCommandClass12(const qxhelper::BCommandPtr& command);
    virtual void ProcessCommandClass13(const qxhelper::BCommandPtr& command);
    // Closes the current connector without event, drops it, state 0.
    virtual void OnConnectionClosed();
    virtual void EventConnectFailed() = 0;
    virtual void EventReadFailed() = 0;
    virtual std::int32_t GetFixedCode() = 0;
    // Parameters 1, 2, 3, 13, 9, 10, 11 and 17 of Control_InitIPC.
    virtual void AddInitIpcParameters(qxhelper::BCommand& command);
    virtual void OnRouterInitialized(std::uint32_t routerType, std::int32_t routerProcessId);
    virtual void OnProcessType4Announced();
    virtual void ReceivedInitIpc(const qxhelper::BCommandPtr& command);
    virtual void ReceivedInitIpcResponse(const qxhelper::BCommandPtr& command);
    virtual void AddInitIpcResponseParameters(qxhelper::BCommand& command);
    virtual void ReceivedDisconnectIpc(const qxhelper::BCommandPtr& command);
    virtual void ReceivedTerminateProcess(const qxhelper::BCommandPtr& command);
    virtual void OnIPCInitialized();

    // --- Non-virtual operations ------------------------------------------

    // Router entry: elevated flag in the low byte, parameter-13 flag in the
    // second byte; 0 while the router's process id is not known.
    std::uint32_t GetRouterFlags();
    // true: the connected mask without the router; false: every process type
    // but the router and the own type.
    std::uint32_t GetOtherProcesses(bool connectedOnly);

    // true: hands on the commands held back so far and lets later ones
    // through; false: holds commands back again.
    void EnableCommandProcessing(bool enable);

    // The dispatcher of a command class (installed by the derived class).
    void SetDispatcher(std::uint8_t commandClass, const std::shared_ptr<CommandDispatcher>& dispatcher);
    std::shared_ptr<CommandDispatcher> GetDispatcher(std::uint8_t commandClass);
    // False when the class has no dispatcher.
    bool DispatchToHandlers(const qxhelper::BCommandPtr& command);

    // The processing step of a received command (runs on strand A or B, or on
    // the sending thread for commands addressed to the own process).
    void ProcessCommand(const qxhelper::BCommandPtr& command);

    std::uint32_t GetOwnProcessType() const { return m_ownProcessType; }
    const qxversion::BuildVersion& GetBuildVersion() const { return m_buildVersion; }
    // The link's state, port, flags and reasons as they were together; a
    // decision on more than one of them reads them from one snapshot.
    LinkState::Snapshot GetLinkState() const { return m_link.Get(); }
    State GetState() const { return m_link.Get().state; }
    bool IsReconnecting() const { return m_link.Get().reconnecting; }
    std::uint32_t GetConnectedMask() const { return m_processes.GetConnected(); }
    std::uint32_t GetRunningMask() const { return m_processes.GetRunning(); }
    std::uint16_t GetTcpPort() const { return m_link.Get().tcpPort; }
    // The current init time-out: 4 s, then 4 s more after every time-out, at most 16 s.
    std::int32_t GetInitTimeoutSeconds() const { return m_link.Get().initTimeoutSeconds; }
    bool IsServiceRunning() const { return m_link.Get().serviceRunning; }
    std::shared_ptr<qxhelper::ISettings> GetSettings() const { return m_settings.Get(); }
    ProcessEntry GetProcessEntry(std::uint32_t processType) { return m_processes.Get(processType); }
    // The process's configuration hub, made on first use; it announces its
    // features again whenever the link becomes initialized.
    std::shared_ptr<qxconfiguration::InterProcessConfigurationHub> GetConfigurationHub();
    std::shared_ptr<qxhelper::CProcessConnector> GetNetworkConnector() const;
    LinkReceiver::HighWater GetReceiveHighWater() { return m_receiver.GetHighWater(); }

    // The process-wide IPC object, set by the program's start-up.
    static void SetProcessInstance(const std::shared_ptr<InterProcessBase>& instance);
    static std::shared_ptr<InterProcessBase> GetProcessInstance();
    // Shuts the process-wide object down once; a second call while one runs
    // returns at once, and after a final one nothing more happens.
    static void ShutdownProcessIPC(std::int32_t reason, bool final);

    // Signals: Connected once initialized (after the flush); ProcessAnnounced
    // after answering a peer's Control_InitIPC; ConnectionEvent after a read
    // failure, a close, or a broken connection while initialized.
    boost::signals2::signal<void()> Connected;
    boost::signals2::signal<void(std::uint32_t)> ProcessAnnounced;
    boost::signals2::signal<void()> ConnectionEvent;

protected:
    void SetState(State state);
    void SetDisconnectReason(std::int32_t reason);
    void SetInitDone(std::int32_t value);
    // Replaces the connector atomically and answers the one it held.
    std::shared_ptr<qxhelper::CProcessConnector>
    ExchangeNetworkConnector(const std::shared_ptr<qxhelper::CProcessConnector>& connector);
    // Drops the connector without event and calls EventConnectFailed.
    void AbortInitializingIPC();
    // Drops the connector, state 0, and connects again after the retry pause;
    // once StopCommunication has run, it only drops the connector.
    void StartRetry();
    // StopCommunication has run since the last InitIPC: nothing reconnects.
    bool IsCommunicationStopped() const { return m_link.Get().stopped; }
    // The retry pause: 250 ms. A derived class that knows the link broke
    // after it had been up may wait longer, so that a service that keeps
    // dropping it is not hammered.
    virtual boost::posix_time::time_duration GetRetryPause();
    // Shuts the control-center channel down as part of ShutdownIPC; the
    // program's IPC object, which wires the channel, overrides it.
    virtual void ShutdownControlCenter();

private:
    // LinkReceiver::Owner
    bool IsUp() const final { return m_link.Get().state == StateInitialized; }
    std::shared_ptr<qxhelper::CProcessConnector> GetCurrentConnector() const override { return GetNetworkConnector(); }
    void ProcessReceived(const qxhelper::BCommandPtr& command,
                         const std::shared_ptr<qxhelper::CProcessConnector>& source) override;
    // LinkReceiver::Owner and LinkInbound::Owner
    void RefuseUnproven() override { AbortInitializingIPC(); }
    // LinkInbound::Owner
    void Received_IPCAuth(const qxhelper::BCommandPtr& command) override;
    void RouteByClass(const qxhelper::BCommandPtr& command) override;
    std::shared_ptr<LinkReceiver::Owner> AsReceiverOwner();

    bool StartTcpCommunicationInternal();
    void EventFunctionInternal(const std::weak_ptr<qxhelper::CProcessConnector>& connector,
                               qxhelper::CProcessConnector::EventFuncError event);
    void Receive(const std::shared_ptr<qxhelper::CProcessConnector>& connector, bool closed);
    void StartIPCAuthentication();
    void SendInitIpc();
    void ProcessQueuedCommands();
    // With refused, armed only while it answers false (LinkTimers::ArmUnless).
    void ArmTimer(LinkTimers::Kind kind, const boost::posix_time::time_duration& duration,
                  const std::function<bool()>& refused = nullptr);
    // The init time-out and the retry's pause are refused once the link is
    // stopped; the overall time-out is not: it bounds InitIPC's own wait,
    // which cancels it on its way out.
    void ArmInitTimer(std::int32_t seconds);
    void HandleTimer(bool overall, std::uint64_t generation);
    void HandleRetryTimer(std::uint64_t generation);
    void GiveUpRetries();
    // Drops the connector, if any, and leaves the link idle.
    void CloseAndIdle();

    // identity
    const std::uint32_t m_ownProcessType;
    const qxversion::BuildVersion m_buildVersion;
    qxhelper::SharedSlot<qxhelper::ISettings> m_settings;

    // link: the state with the connector, the port, the flags and the
    // reasons under one lock
    LinkState m_link;

    // the parts
    ProcessTable m_processes;
    LinkSendQueue m_sendQueue;
    LinkReceiver m_receiver;
    LinkTimers m_timers;
    std::shared_ptr<AnswerCallbackRegistry> m_answerCallbacks;
    LinkInbound m_inbound;
    HandlerRegistrationTable m_handlers;

    // sync: m_mutex (the handshake mutex) serialises the router's answer to
    // the announcement with the init time-out, whose handler only tries it;
    // it guards no field of its own.
    qxhelper::Mutex m_mutex;
    qxhelper::WaitableState m_initDone;
    qxhelper::WaitableState m_linkDown{true};
    boost::signals2::scoped_connection m_linkDownConnection;

    // Made on first use, under its own mutex.
    qxhelper::Mutex m_configurationHubMutex;
    std::shared_ptr<qxconfiguration::InterProcessConfigurationHub> m_configurationHub
        QX_GUARDED_BY(m_configurationHubMutex);
};

// The process-wide way to the secure network for callers that have none of
// their own. The IPC object's creator installs it (replacing the former one);
// calling it while none is installed throws std::bad_function_call.
using SecureNetworkAccessorFunction = std::function<std::shared_ptr<SecureNetwork>()>;
void SetSecureNetworkAccessor(SecureNetworkAccessorFunction accessor);
std::shared_ptr<SecureNetwork> SecureNetworkAccessor();

} // namespace qxinterprocessbase

#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/system/WaitableState.h"
#include "foundation/threads/IDeadlineTimer.h"
#include "foundation/threads/IStrand.h"
#include "foundation/version/BuildVersion.h"
#include "ipc/link/AnswerCallbackRegistry.h"
#include "ipc/link/CommandDispatcher.h"
#include "ipc/link/ConfigurationHub.h"
#include "ipc/link/HandlerRegistrationTable.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/LinkWire.h"
#include "ipc/transport/ProcessConnector.h"

namespace qxhelper
{
class ISettings;
}

namespace qxinterprocessbase
{

class SecureNetwork;

// Why the link ended; the number and name go into Control_DisconnectIPC.
enum DisconnectReason : std::int32_t
{
    DisconnectReason_Invalid = 0,
    DisconnectReason_UserEnd = 1,
    DisconnectReason_Logoff = 2,
    DisconnectReason_SystemShutdown = 3,
    DisconnectReason_TerminatedByNetwork = 4,
    DisconnectReason_ConnectionClosed = 5,
    DisconnectReason_ReadFailed = 6,
    DisconnectReason_ExternalAPITooOld = 7,
    DisconnectReason_IncompatibleVersion = 8,
    DisconnectReason_ExternalAPITooNew = 9,
    DisconnectReason_Maintenance = 10,
    DisconnectReason_AuthentificationFailed = 11,
    DisconnectReason_OtherGUIProcessRunning = 12,
};

// The reason's name as sent in parameter 7; empty above 12.
std::wstring GetDisconnectReasonName(std::int32_t reason);

// The client end of the local IPC link to the device service: connects over
// loopback TCP, proves itself with the shared authentication values and checks
// the service's proof, announces itself, and then sends, answers and
// dispatches commands. Abstract: the program's IPC object derives from it.
// Always held by a shared pointer.
class InterProcessBase : public IInterProcessBase,
                         public std::enable_shared_from_this<InterProcessBase>,
                         private boost::noncopyable
{
public:
    // Link states.
    enum State : std::int32_t
    {
        StateIdle = 0,
        StateConnecting = 1,
        StateAuthenticating = 2,
        StateInitialized = 3,
    };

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

    // Bounds of the received commands between the socket and the handlers.
    // Handed to strands A and B and not yet processed: at either bound the
    // link stops reading the socket until the strands have worked the backlog
    // down to half of both. One command is always let through, so the largest
    // frame passes however small the bound.
    static constexpr std::size_t MaxProcessingCommands = 1024;
    static constexpr std::uint64_t MaxProcessingBytes = 16u * 1024u * 1024u;
    // Held back until the link is up and dispatch is enabled (with the bytes
    // received but not yet cut into commands): the program may take its
    // time, so past these bounds the connection ends (ReadFailed, or the
    // handshake is given up before authentication) with a log line.
    static constexpr std::size_t MaxEarlyCommands = 8192;
    static constexpr std::uint64_t MaxEarlyBytes = 20u * 1024u * 1024u;

    // The most received commands (and their serialized bytes) that ever
    // waited at once, and how often the link held the socket's reads.
    struct ReceiveHighWater
    {
        std::size_t processingCommands = 0;
        std::uint64_t processingBytes = 0;
        std::size_t earlyCommands = 0;
        std::uint64_t earlyBytes = 0;
        std::uint64_t readHolds = 0;
    };

    struct ProcessEntry
    {
        std::int32_t processId = 0;
        std::uint8_t elevated = 0;
        std::uint8_t flag13 = 0;
    };

    InterProcessBase(std::uint32_t ownProcessType, const qxversion::BuildVersion& buildVersion);
    ~InterProcessBase() override;

    // --- Virtual operations, in the order of the interface ---------------

    std::uint32_t SendCommand(qxhelper::BCommand& command, std::uint32_t destinationMask,
                              const AnswerCallback& callback, std::uint32_t timeoutSeconds,
                              bool onlyIfRunning) override;
    void RegisterHandlerForCommand(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                   const PrioritizedHandler& handler) override;
    // Every registration handed to a dispatcher; logged at start-up, when
    // command processing is first enabled.
    const HandlerRegistrationTable& GetHandlerRegistrations() const { return m_handlerRegistrations; }
    virtual std::int32_t GetDisconnectReason();
    // Blocks the calling thread until the link is initialized (true) or has
    // failed (false). With a non-zero low byte of portWord the port is
    // portWord >> 16, else it comes from the settings.
    virtual bool InitIPC(std::uint32_t portWord, std::uint8_t mode, bool serviceRunning,
                         const std::shared_ptr<qxhelper::ISettings>& settings, std::uint32_t portProperty);
    // Answers 0; kept for the derived classes' slot order.
    virtual std::int32_t GetIntegerQuery();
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
    std::int32_t GetState() const { return m_state.load(); }
    bool IsReconnecting() const { return m_reconnecting.load(); }
    std::uint32_t GetConnectedMask() const { return m_connectedMask.load(); }
    std::uint32_t GetRunningMask() const { return m_runningMask.load(); }
    std::uint16_t GetTcpPort() const { return m_tcpPort.load(); }
    // The current init time-out: 4 s, then 4 s more after every time-out, at most 16 s.
    std::int32_t GetInitTimeoutSeconds() const { return m_initTimeoutSeconds.load(); }
    bool IsServiceRunning() const { return m_serviceRunning.load(); }
    std::shared_ptr<qxhelper::ISettings> GetSettings();
    ProcessEntry GetProcessEntry(std::uint32_t processType);
    // The process's configuration hub, made on first use; it announces its
    // features again whenever the link becomes initialized.
    std::shared_ptr<qxconfiguration::InterProcessConfigurationHub> GetConfigurationHub();
    std::shared_ptr<qxhelper::CProcessConnector> GetNetworkConnector() const;
    ReceiveHighWater GetReceiveHighWater();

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
    void SetState(std::int32_t state) { m_state.store(state); }
    void SetDisconnectReason(std::int32_t reason);
    void SetInitDone(std::int32_t value);
    // Replaces the connector atomically and answers the one it held.
    std::shared_ptr<qxhelper::CProcessConnector>
    ExchangeNetworkConnector(const std::shared_ptr<qxhelper::CProcessConnector>& connector);
    // Drops the connector without event and calls EventConnectFailed.
    void AbortInitializingIPC();
    // Drops the connector, state 0, and connects again after the retry pause.
    void StartRetry();
    // The retry pause: 250 ms. A derived class that knows the link broke
    // after it had been up may wait longer, so that a service that keeps
    // dropping it is not hammered.
    virtual boost::posix_time::time_duration GetRetryPause();
    // The hook the control-center channel of a later stage fills: shuts the
    // channel down as part of ShutdownIPC. Does nothing yet.
    virtual void ShutdownControlCenter();

private:
    enum TimerKind
    {
        InitTimer,
        OverallTimer,
        RetryTimer,
    };

    bool StartTcpCommunicationInternal();
    void EventFunctionInternal(const std::weak_ptr<qxhelper::CProcessConnector>& connector,
                               qxhelper::CProcessConnector::EventFuncError event);
    void StartIPCAuthentication();
    void Received_IPCAuth(const qxhelper::BCommandPtr& command);
    void SendInitIpc();
    void ReceiveLoop(bool closed = false);
    void ProcessQueuedCommands();
    void PostProcessCommand(const qxhelper::BCommandPtr& command,
                            const std::shared_ptr<qxhelper::CProcessConnector>& source, bool mayRunInline);
    bool HoldReadingWhenBehind(const std::shared_ptr<qxhelper::CProcessConnector>& connector);
    bool KeepEarly(const qxhelper::BCommandPtr& command, const std::shared_ptr<qxhelper::CProcessConnector>& connector);
    bool EarlyQueueOverflows(std::size_t count, std::uint64_t bytes,
                             const std::shared_ptr<qxhelper::CProcessConnector>& connector);
    void ProcessingDone(std::uint64_t bytes);
    void ProcessReceivedCommand(const qxhelper::BCommandPtr& command,
                                const std::shared_ptr<qxhelper::CProcessConnector>& source);
    void ProcessAuthenticatedCommand(const qxhelper::BCommandPtr& command);
    bool MatchAnswer(const qxhelper::BCommandPtr& command);
    void RouteByClass(const qxhelper::BCommandPtr& command);
    void FlushSendQueue(const std::shared_ptr<qxhelper::CProcessConnector>& connector);
    void ArmTimer(TimerKind kind, const boost::posix_time::time_duration& duration);
    void CancelTimers(bool release);
    void HandleTimer(bool overall, std::uint64_t generation, const boost::system::error_code& error);
    void HandleRetryTimer(std::uint64_t generation, const boost::system::error_code& error);
    void GiveUpRetries();
    void WaitForLinkDown();

    // identity
    const std::uint32_t m_ownProcessType;
    const qxversion::BuildVersion m_buildVersion;
    std::atomic<std::uint16_t> m_tcpPort{0};
    std::atomic<bool> m_serviceRunning{false};
    std::mutex m_settingsMutex;
    std::shared_ptr<qxhelper::ISettings> m_settings;

    // link
    std::atomic<std::int32_t> m_state{StateIdle};
    std::shared_ptr<qxhelper::CProcessConnector> m_NetworkConnector; // std::atomic_load / atomic_store only
    std::atomic<std::int32_t> m_initTimeoutSeconds{4};
    std::atomic<bool> m_reconnecting{false};
    std::atomic<std::int32_t> m_disconnectReason{0};

    // peers
    std::atomic<std::uint32_t> m_connectedMask{0};
    std::atomic<std::uint32_t> m_runningMask{0};
    std::mutex m_processTableMutex;
    std::map<std::uint32_t, ProcessEntry> m_processTable;

    // queues; m_sendQueueMutex guards the send queue and the choice between
    // sending at once and queueing, so that nothing overtakes the flush
    std::mutex m_sendQueueMutex;
    std::deque<qxhelper::BCommand> m_sendQueue;
    // m_receiveMutex guards the early-receive queue with its byte count, the
    // dispatch switch and the receive loop.
    std::recursive_mutex m_receiveMutex;
    std::deque<qxhelper::BCommandPtr> m_earlyReceiveQueue;
    std::uint64_t m_earlyReceiveBytes = 0;
    bool m_dispatchEnabled = false;
    // m_flowMutex guards the count of commands handed to the strands and not
    // yet processed, the held-reading flag and the high-water marks.
    std::mutex m_flowMutex;
    std::size_t m_processingCommands = 0;
    std::uint64_t m_processingBytes = 0;
    bool m_readingHeld = false;
    ReceiveHighWater m_highWater;
    std::atomic<bool> m_stopDispatchRequest{false}; // also set without the receive mutex

    // timers; m_timerMutex guards the three pointers and their generations
    std::mutex m_timerMutex;
    boost::shared_ptr<qxhelper::IDeadlineTimer> m_timers[3];
    std::uint64_t m_timerGeneration[3] = {0, 0, 0};

    // sync; m_mutex serialises the router's announcement answer with the
    // init time-out (whose handler only tries it)
    std::timed_mutex m_mutex;
    qxhelper::WaitableState m_initDone;
    qxhelper::WaitableState m_linkDown{true};
    boost::signals2::scoped_connection m_linkDownConnection;

    // executors
    boost::shared_ptr<qxhelper::IStrand> m_strandA;
    boost::shared_ptr<qxhelper::IStrand> m_strandB;

    // others
    std::shared_ptr<AnswerCallbackRegistry> m_answerCallbacks;
    std::mutex m_dispatcherMutex; // guards m_dispatchers
    std::map<std::uint8_t, std::shared_ptr<CommandDispatcher>> m_dispatchers;
    HandlerRegistrationTable m_handlerRegistrations;
    std::atomic<bool> m_handlerRegistrationsLogged{false};
    std::mutex m_configurationHubMutex;
    std::shared_ptr<qxconfiguration::InterProcessConfigurationHub> m_configurationHub;
};

// The process-wide way to the secure network for callers that have none of
// their own. The IPC object's creator installs it (replacing the former one);
// calling it while none is installed throws std::bad_function_call.
using SecureNetworkAccessorFunction = std::function<std::shared_ptr<SecureNetwork>()>;
void SetSecureNetworkAccessor(SecureNetworkAccessorFunction accessor);
std::shared_ptr<SecureNetwork> SecureNetworkAccessor();

} // namespace qxinterprocessbase

/*
 * Runs one process's end of a loopback TCP link to a router process: it connects, authenticates,
 * announces itself, then sends and dispatches commands. InitIPC sleeps on m_initDone while
 * connector events, received commands and timers move the link from connecting through
 * authenticating to initialized. State, connector, port and stop marks sit together in m_link, so
 * a reader takes one consistent snapshot. Commands sent too early are offered to m_sendQueue,
 * which ReceivedInitIpcResponse flushes as it completes the handshake. A stop marks the link
 * before it cancels the timers, so that a retry being armed meanwhile is either refused or
 * cancelled.
 */
#include "ipc/link/InterProcessBase.h"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "crypto/RandomHelpers.h"
#include "foundation/logging/Log.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/text/CException.h"
#include "foundation/threads/AsioDeadlineTimerFactory.h"
#include "foundation/threads/GlobalIOService.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/locks/SharedMutex.h"
#include "ipc/link/CommandDispatcher.h"
#include "ipc/link/ConfigurationHub.h"
#include "ipc/link/IpcAuthValues.h"
#include "ipc/transport/TcpProcessConnector.h"
#include "settings/core/ISettings.h"
#include "settings/schemas/ClientSettings.h"

namespace qxinterprocessbase
{
namespace
{
using qxhelper::BCommand;
using qxhelper::BCommandPtr;
using qxhelper::CProcessConnector;
using qxhelper::LogFormat;
using qxhelper::LogMessage;

// With the service running, the time allowed for a handshake grows at each timed-out attempt: 4,
// 8, 12, 16 seconds, then 16 again. InitIPC sets it back to the first value.
constexpr std::int32_t FirstInitTimeoutSeconds = 4;
constexpr std::int32_t InitTimeoutStepSeconds = 4;
constexpr std::int32_t MaxInitTimeoutSeconds = 16;
// Bounds the whole of InitIPC across its attempts, since the wait in there has no limit of its
// own.
const boost::posix_time::time_duration OverallTimeout = boost::posix_time::seconds(180);
const boost::posix_time::time_duration RetryPause = boost::posix_time::milliseconds(250);
// The longest StopCommunication waits for the connection to end after it has sent its goodbye.
const boost::posix_time::time_duration LinkDownWait = boost::posix_time::milliseconds(500);

// Reads a numeric parameter and accepts it only when the reported size is exactly that of T. Asked
// for as uint32_t, a size other than 4 gives the fallback, so a malformed parameter reads the same
// as an absent one.
template <typename T>
T ParamOr(const BCommand& command, std::uint8_t id, T fallback)
{
    const auto value = command.GetParamValue<T>(id);
    return value.first == sizeof(T) ? value.second : fallback;
}

// Used in the constructor's initializer list, where the receiver needs a reference. A null service
// therefore ends the construction with an exception instead of becoming a reference to nothing.
boost::asio::io_context& ProcessIoService()
{
    boost::asio::io_context* ioService = qxhelper::GetGlobalIOService();
    if (ioService == nullptr)
        throw qxstd::CException(std::string("InterProcessBase: the io service is gone"));
    return *ioService;
}

// Process-wide shutdown: one shutdown at a time, and timer handlers stay out
// while it runs.
qxhelper::Mutex g_shutdownMutex;
// Timer handlers try to take this shared, ShutdownProcessIPC takes it exclusively. A handler that
// can't get it drops its run; it isn't put off until later.
qxhelper::SharedMutex g_shutdownLock;
// Once set, further calls of ShutdownProcessIPC leave the instance alone.
bool g_finalShutdownDone QX_GUARDED_BY(g_shutdownMutex) = false;

qxhelper::SharedSlot<InterProcessBase> g_instance;

qxhelper::Mutex g_accessorMutex;
SecureNetworkAccessorFunction g_secureNetworkAccessor QX_GUARDED_BY(g_accessorMutex);

// Indexed by the reason number, so the order is part of the meaning: 0 is Invalid, 4 is
// TerminatedByNetwork, 12 is OtherGUIProcessRunning. A new name belongs at the end.
const wchar_t* const ReasonNames[] = {
    L"Invalid",         L"UserEnd",           L"Logoff",           L"SystemShutdown",          L"TerminatedByNetwork",
    L"ConnectionClosed", L"ReadFailed",       L"ExternalAPITooOld", L"IncompatibleVersion",    L"ExternalAPITooNew",
    L"Maintenance",     L"AuthentificationFailed", L"OtherGUIProcessRunning",
};
} // namespace

// Valid numbers run from 0 to 12; -1 or 13 gives an empty string, which StopCommunication takes as
// having no name to send.
std::wstring GetDisconnectReasonName(std::int32_t reason)
{
    if (reason < 0 || reason >= static_cast<std::int32_t>(sizeof(ReasonNames) / sizeof(ReasonNames[0])))
        return std::wstring();
    return ReasonNames[reason];
}

void SetSecureNetworkAccessor(SecureNetworkAccessorFunction accessor)
{
    // Declared outside the locked block so that the replaced function is destroyed after the mutex
    // is released. Whatever it captured may run a destructor, which could otherwise call back in
    // here and deadlock.
    SecureNetworkAccessorFunction old;
    {
        qxhelper::MutexLock lock(g_accessorMutex);
        old.swap(g_secureNetworkAccessor);
        g_secureNetworkAccessor = std::move(accessor);
    }
}

std::shared_ptr<SecureNetwork> SecureNetworkAccessor()
{
    // The function is copied under the lock and called without it, so a slow accessor blocks
    // nobody and one that installs a successor doesn't deadlock.
    SecureNetworkAccessorFunction accessor;
    {
        qxhelper::MutexLock lock(g_accessorMutex);
        accessor = g_secureNetworkAccessor;
    }
    return accessor(); // throws std::bad_function_call when none is installed
}

// ---------------------------------------------------------------------------
// Construction and identity

InterProcessBase::InterProcessBase(std::uint32_t ownProcessType, const qxversion::BuildVersion& buildVersion,
                                   std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
    : m_ownProcessType(ownProcessType), m_buildVersion(buildVersion), m_receiver(ProcessIoService()),
      m_timers(timers ? timers : std::make_shared<qxhelper::AsioDeadlineTimerFactory>()),
      m_answerCallbacks(std::make_shared<AnswerCallbackRegistry>(m_timers.GetFactory())),
      m_inbound(m_link, m_answerCallbacks)
{
    // ConnectionEvent is raised here after a read failure or a close has been handled. Each time
    // it marks the link as down, which is what StopCommunication waits for after its goodbye.
    m_linkDownConnection = ConnectionEvent.connect([this] { m_linkDown.Set(1, true); });
}

InterProcessBase::~InterProcessBase()
{
    // After a goodbye on an initialized link the connector is let go by the Closed event, not by
    // StopCommunication. One that is still held here means that event never came or no shutdown
    // ran, so the connection is closed as a last resort.
    if (std::shared_ptr<CProcessConnector> connector = GetNetworkConnector())
    {
        LogMessage(L"InterProcessBase::KillNetworkConnector(): m_NetworkConnector is not NULL. EventFuncError_Closed "
                   L"not received",
                   qxhelper::LogLevelWarning);
        connector->CloseConnection(CProcessConnector::EventFuncError_None);
        ExchangeNetworkConnector(nullptr);
        LogMessage(L"IPC deleted without calling ShutdownIPC", qxhelper::LogLevelCritical);
    }
    // The handlers made by ArmTimer hold a shared pointer to the link, so a waiting timer should
    // have kept this destructor from running at all.
    if (m_timers.AnyHeld())
        LogMessage(L"IPC deleted but thread or timer still alive", qxhelper::LogLevelCritical);
}

std::int32_t InterProcessBase::GetDisconnectReason()
{
    return m_link.Get().disconnectReason;
}

void InterProcessBase::SetDisconnectReason(std::int32_t reason)
{
    m_link.Update(
        [reason](LinkState::Snapshot& link)
        {
            // The first reason wins, with zero standing for none yet: after 4, a later 1 changes
            // nothing. The test and the write share one update, so two threads can't both find it
            // unset.
            if (link.disconnectReason == 0)
                link.disconnectReason = reason;
        });
}

void InterProcessBase::SetState(State state)
{
    m_link.Update([state](LinkState::Snapshot& link) { link.state = state; });
}

// Ends the wait in InitIPC. That method compares the value with InitDoneInitialized, so another
// value makes the start fail.
void InterProcessBase::SetInitDone(std::int32_t value)
{
    m_initDone.Set(value, true);
}

std::shared_ptr<CProcessConnector> InterProcessBase::GetNetworkConnector() const { return m_link.Get().connector; }

// Puts in a new connector, or null, and hands back the old one, which the caller has to close. As
// the swap is one update, of two threads letting go at once one gets the connector and the other
// null, so it isn't closed twice.
std::shared_ptr<CProcessConnector>
InterProcessBase::ExchangeNetworkConnector(const std::shared_ptr<CProcessConnector>& connector)
{
    // The one let go of leaves the lock in old: its last owner may close it.
    std::shared_ptr<CProcessConnector> old;
    m_link.Update(
        [&old, &connector](LinkState::Snapshot& link)
        {
            old = std::move(link.connector);
            link.connector = connector;
        });
    return old;
}

std::shared_ptr<qxconfiguration::InterProcessConfigurationHub> InterProcessBase::GetConfigurationHub()
{
    // The hub is made on first use and not in the constructor, because weak_from_this() is still
    // empty while the object is being built. The mutex keeps two first callers from making two
    // hubs.
    qxhelper::MutexLock lock(m_configurationHubMutex);
    if (!m_configurationHub)
    {
        m_configurationHub = qxconfiguration::InterProcessConfigurationHub::Create(
            std::weak_ptr<IInterProcessBase>(weak_from_this()), m_ownProcessType);
        std::weak_ptr<qxconfiguration::InterProcessConfigurationHub> weak = m_configurationHub;
        // The slot holds the hub weakly, so the signal doesn't prolong its life. It is connected
        // once, together with the creation, and then serves reconnects as well.
        Connected.connect([weak] {
            if (auto hub = weak.lock())
                hub->HandleIPCConnect();
        });
    }
    return m_configurationHub;
}

std::uint32_t InterProcessBase::GetRouterFlags() { return m_processes.GetRouterFlags(RouterProcessType); }

std::uint32_t InterProcessBase::GetOtherProcesses(bool connectedOnly)
{
    // The connected mask is what peers have announced on the current connection. The other branch
    // names the possible peers whether they run or not, which SendInitIpc needs because nobody has
    // announced himself at that point.
    if (connectedOnly)
        return m_processes.GetConnected() & ~RouterProcessType;
    return AllProcessTypesMask & ~RouterProcessType & ~m_ownProcessType;
}

void InterProcessBase::SetProcessInstance(const std::shared_ptr<InterProcessBase>& instance)
{
    g_instance.Set(instance);
}

std::shared_ptr<InterProcessBase> InterProcessBase::GetProcessInstance() { return g_instance.Get(); }

// ---------------------------------------------------------------------------
// Hooks that do nothing here

void InterProcessBase::OnInitIPC() {}
// Called for the router's answer to our announcement; an absent or wrongly sized parameter arrives
// here as false.
void InterProcessBase::SetStartedByService(bool) {}
// The last step of ShutdownIPC, after StopCommunication has sent its goodbye or closed the
// connection.
void InterProcessBase::OnCommunicationStopped() {}
void InterProcessBase::ProcessCommandClass6(const BCommandPtr&) {}
void InterProcessBase::ProcessCommandClass3(const BCommandPtr&) {}
void InterProcessBase::ProcessCommandClass26(const BCommandPtr&) {}
void InterProcessBase::ProcessCommandClass2(const BCommandPtr&) {}
void InterProcessBase::ProcessCommandClass4(const BCommandPtr&) {}
void InterProcessBase::ProcessCommandClass13(const BCommandPtr&) {}
// Runs with the handshake mutex m_mutex held, before the link counts as initialized.
void InterProcessBase::OnRouterInitialized(std::uint32_t, std::int32_t) {}
// Reached both from that process's own announcement and from its answer to ours, so an override
// must bear being called more than once. On the second path m_mutex is held.
void InterProcessBase::OnProcessType4Announced() {}
// Lets a derived class add parameters to the answer just before ReceivedInitIpc sends it.
void InterProcessBase::AddInitIpcResponseParameters(BCommand&) {}
// Runs after the state has become initialized but before the thread sleeping in InitIPC is
// released, so an override that takes long delays the return of InitIPC.
void InterProcessBase::OnIPCInitialized() {}
void InterProcessBase::ShutdownControlCenter() {}

// Class 12 falls back to the class 4 hook, so a derived class that handles class 4 receives both
// unless it takes class 12 itself.
void InterProcessBase::ProcessCommandClass12(const BCommandPtr& command)
{
    ProcessCommandClass4(command);
}

// ---------------------------------------------------------------------------
// Start-up and the connect step

bool InterProcessBase::InitIPC(std::uint32_t portWord, std::uint8_t mode, bool serviceRunning,
                               const std::shared_ptr<qxhelper::ISettings>& settings, std::uint32_t)
{
    m_settings.Set(settings);
    std::uint16_t port = 0;
    if (auto client = std::dynamic_pointer_cast<qxclientbase::ClientSettings>(settings))
        port = client->GetIpcPortService(m_ownProcessType);
    // The low byte of portWord says whether the high 16 bits hold a port that overrides the
    // settings; bits 8 to 15 are ignored. 0x17700001 gives port 0x1770, that is 6000, while
    // 0x17700000 keeps the port from the settings, or 0 if the settings are not ClientSettings.
    if ((portWord & 0xFF) != 0)
        port = static_cast<std::uint16_t>(portWord >> 16);
    m_link.Update([port](LinkState::Snapshot& link) { link.tcpPort = port; });

    OnInitIPC();
    // With the service running, only mode 1 goes on to connect. The settings and the port are
    // already stored and OnInitIPC has run by then, even though the call returns false.
    if (mode != 1 && serviceRunning)
        return false;

    // Reset before the cancel mark is looked at: a cancel that comes after
    // the look finds this wait and ends it.
    m_initDone.Set(InitDoneNone);
    // The cancel mark is tested in the same update that clears stopped. Done in two steps, a
    // cancel falling between them would have its stop mark wiped, and retries would go on behind
    // it.
    const LinkState::Snapshot start = m_link.Update(
        [serviceRunning](LinkState::Snapshot& link)
        {
            if (link.cancelled)
                return;
            link.serviceRunning = serviceRunning;
            link.stopped = false;
            link.initTimeoutSeconds = FirstInitTimeoutSeconds;
        });
    if (start.cancelled)
    {
        LogMessage(L"InterProcessBase::InitIPC(): the start was called off", qxhelper::LogLevelWarning);
        return false;
    }
    // Armed before the connection is started, because the wait below is unlimited and relies on
    // this timer to end it when nothing else does.
    ArmTimer(LinkTimers::Overall, OverallTimeout);

    bool initialized = false;
    bool up = false;
    if (StartTcpCommunicationInternal())
    {
        // The calling thread sleeps until a completed handshake, a time-out, a retry that can't
        // start or CancelInitIPC sets a value. It must not be a thread that the connector's events
        // or the timer handlers need to run on.
        initialized = m_initDone.Wait(boost::posix_time::pos_infin) == InitDoneInitialized;
        // One look decides: a link that drops right after it came up is the
        // derived class's loss to handle, not a failed start.
        const LinkState::Snapshot link = m_link.Get();
        up = link.state == StateInitialized;
        if (up && link.connector)
            link.connector->SetClassifyBrokenConnections(false);
    }
    // Success and failure alike end the overall timer and a retry still pending, so neither goes
    // on after the start has been decided.
    m_timers.CancelAll(false);
    // Both tests are needed. A link may have dropped since the handshake was reported done, and a
    // start may have been called off just as the link came up. In the second case the result is
    // false but the connection stays open, and it takes StopCommunication to say goodbye over it.
    if (initialized && up)
        return true;

    // Nothing may keep connecting behind a failed start.
    if (!up)
    {
        CloseAndIdle();
    }
    LogMessage(serviceRunning ? L"Service is running but IPC connection failed"
                              : L"Service status unknown, IPC connection failed",
               qxhelper::LogLevelWarning);
    return false;
}

void InterProcessBase::CancelInitIPC()
{
    // Marked first: a retry being armed meanwhile sees the stop (StartRetry),
    // an InitIPC that has not begun sees the cancel.
    const LinkState::Snapshot link = m_link.Update(
        [](LinkState::Snapshot& fields)
        {
            fields.cancelled = true;
            fields.stopped = true;
        });
    LogMessage(L"InterProcessBase::CancelInitIPC(): calling off the start", qxhelper::LogLevelInfo);
    m_timers.CancelAll(false);
    if (link.state != StateInitialized)
        CloseAndIdle();
    // Also over a link that came up just now: the waiter reads the start as
    // called off, as its caller asked.
    SetInitDone(InitDoneGaveUp);
}

bool InterProcessBase::StartTcpCommunicationInternal()
{
    // Commands held back from an earlier connection are dropped, so ProcessQueuedCommands can't
    // hand them on as if they had come over the new one.
    m_receiver.Forget();
    const LinkState::Snapshot link =
        m_link.Update([](LinkState::Snapshot& fields) { fields.state = StateConnecting; });
    // The mask describes the previous connection. Left in place, it could let
    // ReceivedInitIpcResponse find the set of processes complete before they have answered on this
    // connection.
    m_processes.ClearConnected();
    std::weak_ptr<InterProcessBase> weak = weak_from_this();
    // The callback holds the link weakly: the link owns the connector, so a shared pointer here
    // would form a cycle that keeps both alive.
    auto connector = qxhelper::CTcpProcessConnector::Create(
        [weak](const std::weak_ptr<CProcessConnector>& reporting, CProcessConnector::EventFuncError event) {
            if (auto self = weak.lock())
                self->EventFunctionInternal(reporting, event);
        });
    if (!connector)
        return false;
    LogMessage(L"InterProcessBase::StartTcpCommunicationInternal(): setting m_NetworkConnector to new TCP connector",
               qxhelper::LogLevelInfo);
    // Made current before StartClient is called, because EventFunctionInternal drops the events of
    // a connector that isn't the current one. The other way round, an early connect event would be
    // lost and the handshake would never begin.
    std::shared_ptr<CProcessConnector> old = ExchangeNetworkConnector(connector);
    if (old && old != connector)
        old->CloseConnection(CProcessConnector::EventFuncError_None);
    // On false no event will follow, so the callers act on it themselves: InitIPC closes and
    // fails, HandleRetryTimer gives up.
    return connector->StartClient(link.tcpPort, link.serviceRunning, "127.0.0.1");
}

void InterProcessBase::EventFunctionInternal(const std::weak_ptr<CProcessConnector>& reporting,
                                             CProcessConnector::EventFuncError event)
{
    // State and connector are taken together, so the event is judged by the state that belongs to
    // the connector it came from.
    const LinkState::Snapshot link = m_link.Get();
    const std::shared_ptr<CProcessConnector>& current = link.connector;
    std::shared_ptr<CProcessConnector> from = reporting.lock();
    if (!current || current != from)
    {
        // An event of a connector the link has already let go of would act on
        // its successor (authenticate a connection that is not made yet, close
        // the new one): it is logged and dropped.
        LogMessage(L"InterProcessBase::EventFunctionInternal(): processConnector no longer valid",
                   qxhelper::LogLevelWarning);
        return;
    }
    const State state = link.state;
    switch (event)
    {
    // This event has no meaning of its own. While connecting it means the connection is made, and
    // in the two later states that there is something to read; in the idle state it is ignored.
    case CProcessConnector::EventFuncError_None:
        if (state == StateConnecting)
            StartIPCAuthentication();
        else if (state == StateAuthenticating || state == StateInitialized)
            Receive(current, false);
        break;
    case CProcessConnector::EventFuncError_ConnectFailed:
        EventConnectFailed();
        break;
    case CProcessConnector::EventFuncError_ReadFailed:
        LogMessage(L"InterProcessBase::EventFunctionInternal(): IPC-Connection EventReadFailed",
                   qxhelper::LogLevelError);
        EventReadFailed();
        ConnectionEvent();
        break;
    // An initialized link reads once more before it lets go, so commands that arrived ahead of the
    // close are still taken. This has to come before OnConnectionClosed, which drops the
    // connector.
    case CProcessConnector::EventFuncError_Closed:
        if (state == StateInitialized)
            Receive(current, true);
        LogMessage(L"InterProcessBase::EventFunctionInternal(): IPC-Connection Closed", qxhelper::LogLevelInfo);
        OnConnectionClosed();
        ConnectionEvent();
        break;
    // Only a link that isn't initialized is retried here. On an initialized one the same event
    // counts as a read failure, as the start it would repeat is long over.
    case CProcessConnector::EventFuncError_DoRetry:
        if (state != StateInitialized)
        {
            StartRetry();
        }
        else
        {
            LogMessage(L"InterProcessBase::EventFunctionInternal(): DoRetry: EventReadFailed",
                       qxhelper::LogLevelError);
            EventReadFailed();
            ConnectionEvent();
        }
        break;
    }
}

std::shared_ptr<LinkReceiver::Owner> InterProcessBase::AsReceiverOwner()
{
    // The receiver's view of the link shares its ownership: the work it hands
    // to the strands keeps the link alive.
    const std::shared_ptr<InterProcessBase> self = shared_from_this();
    return std::shared_ptr<LinkReceiver::Owner>(self, static_cast<LinkReceiver::Owner*>(self.get()));
}

void InterProcessBase::Receive(const std::shared_ptr<CProcessConnector>& connector, bool closed)
{
    m_receiver.Receive(AsReceiverOwner(), connector, closed);
}

void InterProcessBase::OnConnectionClosed()
{
    CloseAndIdle();
}

void InterProcessBase::CloseAndIdle()
{
    // The connector is taken out of the link before it is closed. Events that the closing sets off
    // then come from a connector that is no longer current and are dropped, so they can't start
    // another close or retry.
    if (auto connector = ExchangeNetworkConnector(nullptr))
        connector->CloseConnection(CProcessConnector::EventFuncError_None);
    SetState(StateIdle);
}

// ---------------------------------------------------------------------------
// Authentication and announcement

void InterProcessBase::StartIPCAuthentication()
{
    // The state changes before the challenge goes out. Were it still connecting when the peer's
    // reply arrives, EventFunctionInternal would take that event for a fresh connection and send a
    // second challenge.
    const LinkState::Snapshot link =
        m_link.Update([](LinkState::Snapshot& fields) { fields.state = StateAuthenticating; });
    const std::shared_ptr<CProcessConnector>& connector = link.connector;
    if (!connector)
    {
        LogMessage(L"InterProcessBase::StartIPCAuthentication(): networkConnector no longer available!",
                   qxhelper::LogLevelCritical);
        AbortInitializingIPC();
        return;
    }
    connector->SetAuthenticationStage(CProcessConnector::AuthChallengeSent);
    const qxhelper::ByteArrayTuple challenge = qxencrypt::GenerateRandomBytes(IpcAuthValues::ValueLength);
    // The hash kept in the connector is started with our own challenge. Received_IPCAuth later
    // adds the verification value to a copy, so the digest expected is MD5 over the challenge
    // followed by that value.
    auto& hash = connector->GetAuthenticationHash();
    hash.Restart();
    hash.Update(std::get<1>(challenge).get(), std::get<0>(challenge));

    BCommand auth(Control_IPCAuth, ControlCommandClass, nullptr);
    auth.AddParamByteArray(LinkWire::ParamAuthChallenge, challenge);
    // Sent straight through the connector. SendCommand lets only three control types pass during
    // authentication, and this isn't one of them: it would go to the send queue, which is flushed
    // only after the authentication it is part of.
    connector->Send(auth);
    // Covers the rest of the handshake, from the challenge to the last peer's answer, and not just
    // the reply to this command.
    ArmInitTimer(link.initTimeoutSeconds);
}

void InterProcessBase::Received_IPCAuth(const BCommandPtr& command)
{
    std::shared_ptr<CProcessConnector> connector = GetNetworkConnector();
    // An answer counts only while our challenge is outstanding. One that comes in another stage
    // ends the attempt, as a wrong answer does.
    if (connector && connector->GetAuthenticationStage() == CProcessConnector::AuthChallengeSent)
    {
        CryptoPP::Weak1::MD5 check(connector->GetAuthenticationHash());
        const CryptoPP::SecByteBlock verification = IpcAuthValues::GetVerificationValue();
        check.Update(verification.data(), verification.size());
        const qxhelper::ByteArrayTuple expected = qxhelper::CreateByteArrayTuple(CryptoPP::Weak1::MD5::DIGESTSIZE);
        check.Final(std::get<1>(expected).get());
        // Same length and same bytes, compared in constant time.
        if (qxencrypt::CompareSecrets(expected, command->GetParam(LinkWire::ParamAuthAnswer),
                                      CryptoPP::Weak1::MD5::DIGESTSIZE))
        {
            // The peer's own challenge is read only after its answer has matched, so a peer that
            // hasn't proved itself gets no digest from us. Our answer is MD5 over its challenge
            // followed by the answer value.
            const qxhelper::ByteArrayTuple peerChallenge = command->GetParam(LinkWire::ParamAuthChallenge);
            const CryptoPP::SecByteBlock answerValue = IpcAuthValues::GetAnswerValue();
            CryptoPP::Weak1::MD5 answerHash;
            if (std::get<0>(peerChallenge) != 0)
                answerHash.Update(std::get<1>(peerChallenge).get(), std::get<0>(peerChallenge));
            answerHash.Update(answerValue.data(), answerValue.size());
            const qxhelper::ByteArrayTuple answer =
                qxhelper::CreateByteArrayTuple(CryptoPP::Weak1::MD5::DIGESTSIZE);
            answerHash.Final(std::get<1>(answer).get());

            BCommand reply(Control_IPCAuth, ControlCommandClass, nullptr);
            reply.AddParamByteArray(LinkWire::ParamAuthAnswer, answer);
            connector->Send(reply);
            // From here on a second Control_IPCAuth fails the stage test above and aborts the
            // start. The stage is set before the announcement goes out, since that opens the next
            // phase.
            connector->SetAuthenticationStage(CProcessConnector::AuthPeerAuthenticated);
            SendInitIpc();
            return;
        }
        LogMessage(L"InterProcessBase::Received_IPCAuth() invalid response", qxhelper::LogLevelError);
        AbortInitializingIPC();
        return;
    }
    if (connector)
        LogFormat(boost::wformat(L"InterProcessBase::Received_IPCAuth() invalid state %1%") %
                      connector->GetAuthenticationStage(),
                  qxhelper::LogLevelError);
    AbortInitializingIPC();
}

// Unlike CloseAndIdle, this doesn't set the state itself but ends in EventConnectFailed, which
// decides what a failed attempt means.
void InterProcessBase::AbortInitializingIPC()
{
    if (auto connector = ExchangeNetworkConnector(nullptr))
    {
        connector->CloseConnection(CProcessConnector::EventFuncError_None);
        LogMessage(L"InterProcessBase::AbortInitializingIPC(): resetting m_NetworkConnector", qxhelper::LogLevelInfo);
    }
    EventConnectFailed();
}

void InterProcessBase::SendInitIpc()
{
    BCommand announce(Control_InitIPC, ControlCommandClass, nullptr);
    AddInitIpcParameters(announce);
    // Addressed to every possible peer and without a callback: the replies come back as separate
    // Control_InitIPC_Response commands, which ReceivedInitIpcResponse counts. SendCommand passes
    // this type directly while the link is authenticating.
    SendCommand(announce, RouterProcessType | GetOtherProcesses(false), AnswerCallback(), 0, false);
}

void InterProcessBase::AddInitIpcParameters(BCommand& command)
{
    // The casts fix the width on the wire. ParamOr, as used in ReceivedInitIpc, takes a number
    // only at its exact size, so a changed type here would read there as an absent parameter.
    command.AddParamValue(LinkWire::ParamInitProcessId, static_cast<std::int32_t>(qxhelper::GetCurrentProcessId()));
    command.AddParamValue(LinkWire::ParamInitProcessType, m_ownProcessType);
    command.AddParamValue(LinkWire::ParamInitElevated,
                          static_cast<std::uint8_t>(qxhelper::IsRunningAsSystemService() ? 1 : 0));
    command.AddParamValue(LinkWire::ParamInitFlag13, static_cast<std::uint8_t>(0));
    command.AddParamString(LinkWire::ParamInitMajor, std::to_wstring(m_buildVersion.GetMajor()));
    command.AddParamString(LinkWire::ParamInitMinor, std::to_wstring(m_buildVersion.GetMinor()));
    command.AddParamString(LinkWire::ParamInitBuild, std::to_wstring(m_buildVersion.GetPatch()));
    command.AddParamValue(LinkWire::ParamInitSessionId, static_cast<std::uint32_t>(qxhelper::GetOwnSessionId()));
}

void InterProcessBase::ReceivedInitIpc(const BCommandPtr& command)
{
    const std::uint32_t type = ParamOr<std::uint32_t>(*command, LinkWire::ParamInitProcessType, 0);
    m_processes.AddConnected(type);
    LogFormat(boost::wformat(L"Received Control_InitIPC processtype=%1%") % type, qxhelper::LogLevelInfo);
    m_processes.Store(type, ProcessEntry{ParamOr<std::int32_t>(*command, LinkWire::ParamInitProcessId, 0),
                                         ParamOr<std::uint8_t>(*command, LinkWire::ParamInitElevated, 0),
                                         ParamOr<std::uint8_t>(*command, LinkWire::ParamInitFlag13, 0)});
    // The connector's other end is the router, and other processes are reached through it. Their
    // ids therefore go into m_processes alone and must not overwrite the peer of the connection.
    if (type == RouterProcessType)
    {
        if (auto connector = GetNetworkConnector())
        {
            connector->SetPeerProcessId(
                static_cast<std::uint32_t>(ParamOr<std::int32_t>(*command, LinkWire::ParamInitProcessId, 0)));
            connector->SetPeerProcessType(RouterProcessType);
        }
        else
        {
            LogMessage(L"InterProcessBase::ReceivedInitIpc(): networkConnector is no longer valid!",
                       qxhelper::LogLevelCritical);
        }
    }
    if (type == ProcessType4)
        OnProcessType4Announced();

    BCommand response(Control_InitIPC_Response, ControlCommandClass, nullptr);
    response.AddParamValue(LinkWire::ParamResponseKind, LinkWire::ResponseKindValue);
    response.AddParamValue(LinkWire::ParamResponseProcessType, m_ownProcessType);
    response.AddParamValue(LinkWire::ParamResponseProcessId,
                           static_cast<std::int32_t>(qxhelper::GetCurrentProcessId()));
    response.AddParamValue(LinkWire::ParamResponseElevated,
                           static_cast<std::uint8_t>(qxhelper::IsRunningAsSystemService() ? 1 : 0));
    response.AddParamString(LinkWire::ParamResponseMajor, std::to_wstring(m_buildVersion.GetMajor()));
    response.AddParamString(LinkWire::ParamResponseMinor, std::to_wstring(m_buildVersion.GetMinor()));
    response.AddParamString(LinkWire::ParamResponseBuild, std::to_wstring(m_buildVersion.GetPatch()));
    AddInitIpcResponseParameters(response);
    // While the link is still authenticating, this type isn't among those SendCommand sends
    // directly. The answer is then offered to the send queue and goes out with the flush, once our
    // own handshake is complete.
    SendCommand(response, type, AnswerCallback(), 0, false);
    ProcessAnnounced(type);
}

void InterProcessBase::ReceivedInitIpcResponse(const BCommandPtr& command)
{
    // Held to the end, hooks and signal slots included. HandleTimer tries this mutex before it
    // starts a retry, so a time-out can't tear the connection down while the answer that completes
    // it is being handled.
    qxhelper::MutexLock handshake(m_mutex);
    const LinkState::Snapshot link = m_link.Get();
    const std::shared_ptr<CProcessConnector>& connector = link.connector;
    if (!connector)
    {
        LogFormat(boost::wformat(L"InterProcessBase::ReceivedInitIpcResponse(): networkConnector is no longer "
                                 L"available! state: %1%") %
                      link.state,
                  qxhelper::LogLevelCritical);
        return;
    }
    const std::uint32_t type = ParamOr<std::uint32_t>(*command, LinkWire::ParamResponseProcessType, 0);
    m_processes.AddConnected(type);
    const std::int32_t peerPid = ParamOr<std::int32_t>(*command, LinkWire::ParamResponseProcessId, 0);
    m_processes.Store(type, ProcessEntry{peerPid, ParamOr<std::uint8_t>(*command, LinkWire::ParamResponseElevated, 0),
                                         ParamOr<std::uint8_t>(*command, LinkWire::ParamResponseFlag13, 0)});
    LogFormat(boost::wformat(L"Received Control_InitIPC_Response processtype=%1%") % type, qxhelper::LogLevelInfo);
    const auto running = command->GetParamValue<std::uint32_t>(LinkWire::ParamResponseRunningMask);
    // An answer without a mask of the right size leaves the last known one as it is.
    if (running.first == sizeof(std::uint32_t))
    {
        m_processes.SetRunning(running.second);
        LogFormat(boost::wformat(L"Received Control_InitIPC_Response runningProcesses=%1%") % running.second,
                  qxhelper::LogLevelInfo);
    }
    if (type == RouterProcessType)
    {
        connector->SetPeerProcessId(static_cast<std::uint32_t>(peerPid));
        connector->SetPeerProcessType(RouterProcessType);
        OnRouterInitialized(RouterProcessType, peerPid);
        const auto startedByService = command->GetParamValue<bool>(LinkWire::ParamResponseStartedByService);
        SetStartedByService(startedByService.first == 1 && startedByService.second);
    }
    if (type == ProcessType4)
        OnProcessType4Announced();

    const std::uint32_t runningMask = m_processes.GetRunning();
    // The link is complete when the running processes are exactly those connected plus this one.
    // With running 0b0111 and own type 0b0100, connected 0b0001 still waits and 0b0011 completes
    // it. A zero mask means that no list of running processes is known yet, so it can't count as
    // complete.
    if (runningMask == 0 || runningMask != (m_processes.GetConnected() | m_ownProcessType))
        return;
    if (IsUp())
        return; // a late answer of a peer on an initialized link

    LogFormat(boost::wformat(L"Control_InitIPC_Response: all processes %1% completely initialized") % runningMask,
              qxhelper::LogLevelInfo);
    // The state changes under the send queue's lock, so that no command can
    // go out between the flush and the state change, or before the commands
    // queued earlier.
    m_sendQueue.Flush(connector,
                      [this]
                      {
                          m_link.Update(
                              [](LinkState::Snapshot& link)
                              {
                                  link.state = StateInitialized;
                                  link.reconnecting = false;
                              });
                      });
    m_timers.CancelAll(false);
    // Raised after the state change, so what a slot sends goes out at once instead of being
    // queued. The slots run with m_mutex held.
    Connected();
    // Asked, and handed on, outside the receiver's lock: the processing may
    // run at once on this thread.
    if (m_receiver.IsDispatchEnabled())
    {
        std::weak_ptr<InterProcessBase> weak = weak_from_this();
        // Handed to the connector's strand so that releasing the held-back commands doesn't run
        // alongside other work on that strand. The weak pointer lets the link go away before the
        // work is run.
        connector->GetStrand()->Dispatch(
            [weak]
            {
                if (auto self = weak.lock())
                    self->ProcessQueuedCommands();
            });
    }
    OnIPCInitialized();
    // Tells the router that this side is ready, after OnIPCInitialized has done the derived
    // class's part.
    BCommand connected(Control_IPC_Connected, ControlCommandClass, nullptr);
    SendCommand(connected, RouterProcessType, AnswerCallback(), 0, false);
    // Released only now: a program that ends right after InitIPC returned
    // must not say goodbye to a router that never heard the link is up.
    SetInitDone(InitDoneInitialized);
}

void InterProcessBase::ReceivedDisconnectIpc(const BCommandPtr& command)
{
    const std::uint32_t type = ParamOr<std::uint32_t>(*command, LinkWire::ParamDisconnectProcessType, 0);
    LogFormat(boost::wformat(L"Received Control_DisconnectIPC processtype=%1%") % type, qxhelper::LogLevelInfo);
    m_processes.RemoveConnected(type);
    // Callers waiting for an answer from that process are told of the failure now instead of
    // sitting out their time-outs.
    m_answerCallbacks->FailForProcess(AnswerCallbackRegistry::LinkKind, type);
    m_processes.ClearProcessId(type);
}

void InterProcessBase::ReceivedTerminateProcess(const BCommandPtr&)
{
    LogMessage(L"Received Control_TerminateProcess", qxhelper::LogLevelInfo);
    // Recorded before the exit is asked for. As the first reason wins, the goodbye sent later
    // carries this number even if the exit passes another one.
    SetDisconnectReason(DisconnectReason_TerminatedByNetwork);
    RequestExit();
}

// ---------------------------------------------------------------------------
// Timers

void InterProcessBase::ArmTimer(LinkTimers::Kind kind, const boost::posix_time::time_duration& duration,
                                const std::function<bool()>& refused)
{
    // The wait holds the link: a pending timer keeps it alive until the timer
    // is cancelled or fires. The handlers stay out while a shutdown runs.
    std::shared_ptr<InterProcessBase> self = shared_from_this();
    // The generation tells the handler which arming it belongs to. A wait that was queued before a
    // cancel or a new arming is recognized by it in HandleTimer and HandleRetryTimer.
    LinkTimers::Handler handler = [self, kind](std::uint64_t generation)
    {
        // Tries the lock and gives up rather than waits. A handler blocked here would occupy an io
        // thread that the running shutdown may need for the event that ends its wait in
        // StopCommunication.
        if (!g_shutdownLock.TryLockShared())
            return;
        if (kind == LinkTimers::Retry)
            self->HandleRetryTimer(generation);
        else
            self->HandleTimer(kind == LinkTimers::Overall, generation);
        g_shutdownLock.UnlockShared();
    };
    if (refused)
        m_timers.ArmUnless(kind, duration, std::move(handler), refused);
    else
        m_timers.Arm(kind, duration, std::move(handler));
}

void InterProcessBase::ArmInitTimer(std::int32_t seconds)
{
    // As the retry's pause: a connection that completes, or a time-out that
    // looks again, while the link is being stopped arms no wait behind the
    // stop's cancel. Nothing would cancel such a wait: it would hold the link
    // past its last owner and time out a handshake on a stopped link.
    ArmTimer(LinkTimers::Init, boost::posix_time::seconds(seconds), [this] { return m_link.Get().stopped; });
}

void InterProcessBase::HandleTimer(bool overall, std::uint64_t generation)
{
    if (!m_timers.IsCurrent(overall ? LinkTimers::Overall : LinkTimers::Init, generation))
        return; // cancelled or re-armed after this wait was queued
    const LinkState::Snapshot link = m_link.Get();
    const std::shared_ptr<CProcessConnector>& connector = link.connector;
    const State state = link.state;
    if (connector)
        LogFormat(boost::wformat(L"InterProcessBase::HandleTimer: Init-IPC timed out (state: %1%, send: %2%, rec: "
                                 L"%3%)") %
                      state % connector->GetBytesSent() % connector->GetBytesReceived(),
                  qxhelper::LogLevelError);
    else
        LogFormat(boost::wformat(L"InterProcessBase::HandleTimer: Init-IPC timed out (state: %1%)") % state,
                  qxhelper::LogLevelError);

    // With no service known to be running, or with the overall time used up, there is no further
    // attempt. A handshake under way is aborted, and another unfinished state gives up only on the
    // overall timer. A plain init time-out outside authentication does nothing here and leaves the
    // end to the overall one.
    if (!link.serviceRunning || overall)
    {
        if (connector && state == StateAuthenticating)
        {
            AbortInitializingIPC();
            // The derived class may leave the waiter of InitIPC asleep (it ends
            // the process instead); the time-out still ends the wait.
            if (overall && m_initDone.Get() == InitDoneNone)
                SetInitDone(InitDoneGaveUp);
        }
        else if (overall && state != StateInitialized)
        {
            GiveUpRetries();
        }
        return;
    }
    // The router's answer is being handled: the time-out is looked at again
    // one init time-out later.
    if (!m_mutex.TryLock())
    {
        ArmInitTimer(link.initTimeoutSeconds);
        return;
    }
    // Looked at again under the handshake mutex: the router's answer may have
    // brought the link up since the snapshot above.
    bool retry = false;
    // The test and the longer time-out belong to one update. From 4 seconds this gives min(4 + 4,
    // 16) = 8, and from 16 it gives min(20, 16) = 16. The new value takes effect when the next
    // connection starts its authentication.
    m_link.Update(
        [&retry](LinkState::Snapshot& fields)
        {
            retry = fields.state != StateInitialized;
            if (retry)
                fields.initTimeoutSeconds =
                    std::min(fields.initTimeoutSeconds + InitTimeoutStepSeconds, MaxInitTimeoutSeconds);
        });
    if (retry)
        StartRetry();
    m_mutex.Unlock();
}

void InterProcessBase::GiveUpRetries()
{
    // Every wait on the service is bounded: once the overall time is up the
    // retries end in whatever state they are, and InitIPC learns of it.
    LogMessage(L"InterProcessBase::GiveUpRetries: giving up the retries", qxhelper::LogLevelError);
    // Cancelled before the connection is closed, so that a pending retry doesn't open a new one
    // after the start was given up.
    m_timers.Cancel(LinkTimers::Retry);
    CloseAndIdle();
    SetInitDone(InitDoneGaveUp);
}

void InterProcessBase::StartRetry()
{
    // Closed before the pause begins: the link is idle meanwhile, and late events of the failed
    // connector are dropped instead of arming further retries.
    CloseAndIdle();
    // A link that said goodbye stays down: the service's closing of the
    // connection, or a reset on the way, must not start it again. Decided
    // with the arming under the timers' lock, which StopCommunication's
    // cancel takes after it marked the link stopped: a stop that comes
    // meanwhile is either seen here or cancels the timer armed.
    const boost::posix_time::time_duration pause = GetRetryPause();
    ArmTimer(LinkTimers::Retry, pause, [this] { return m_link.Get().stopped; });
}

boost::posix_time::time_duration InterProcessBase::GetRetryPause() { return RetryPause; }

void InterProcessBase::HandleRetryTimer(std::uint64_t generation)
{
    if (!m_timers.IsCurrent(LinkTimers::Retry, generation))
        return;
    // A retry already on its way when the link was stopped or its start
    // called off connects no more.
    if (m_link.Get().stopped)
        return;
    // Stays set through the following attempts, until ReceivedInitIpcResponse clears it with the
    // change to initialized.
    m_link.Update([](LinkState::Snapshot& link) { link.reconnecting = true; });
    // Read here because StartTcpCommunicationInternal clears the connected mask. The two masks
    // only choose the log text; the retry is the same in each case.
    const std::uint32_t running = m_processes.GetRunning();
    const std::uint32_t connected = m_processes.GetConnected();
    if (running == 0)
        LogMessage(L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (failed to connect to service)",
                   qxhelper::LogLevelWarning);
    else if (running == connected)
        LogMessage(L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (timeout)",
                   qxhelper::LogLevelWarning);
    else
        LogFormat(boost::wformat(L"InterProcessBase::HandleRetryTimer(): Retrying TCP communication (some processes "
                                 L"failed to respond: %1% / %2%)") %
                      connected % running,
                  qxhelper::LogLevelWarning);
    if (!StartTcpCommunicationInternal())
    {
        // No event will ever come from a connector that did not start: the
        // waiter of InitIPC is told instead of being left asleep.
        LogMessage(L"InterProcessBase::HandleRetryTimer(): the retry could not be started", qxhelper::LogLevelError);
        CloseAndIdle();
        SetInitDone(InitDoneGaveUp);
    }
}

// ---------------------------------------------------------------------------
// Shutdown

void InterProcessBase::ShutdownIPC(std::int32_t reason)
{
    // The goodbye comes first, while the rest of the object is still in place; the two hooks after
    // it run with the communication already stopped.
    StopCommunication(reason);
    ShutdownControlCenter();
    OnCommunicationStopped();
}

void InterProcessBase::StopCommunication(std::int32_t reason)
{
    // Marked before the timers are cancelled: a retry being armed meanwhile
    // sees the mark, or its timer is cancelled here (StartRetry).
    m_link.Update([](LinkState::Snapshot& link) { link.stopped = true; });
    m_answerCallbacks->Dispose();
    m_timers.CancelAll(true);
    // Set before the snapshot below is taken, so the goodbye carries the reason that finally
    // counts: this call's, or an earlier one that was already fixed.
    SetDisconnectReason(reason);
    const LinkState::Snapshot link = m_link.Get();
    const std::shared_ptr<CProcessConnector>& connector = link.connector;
    if (!connector)
        return;
    // Only an initialized link says goodbye. During the handshake SendCommand would offer the
    // command to the queue instead of sending it, so there the connection is simply closed.
    if (link.state == StateInitialized)
    {
        BCommand disconnect(Control_DisconnectIPC, ControlCommandClass, nullptr);
        disconnect.AddParamValue(LinkWire::ParamDisconnectReason, link.disconnectReason);
        // The name is that of this call's reason even when an earlier call
        // fixed the number (both kept as the service has always seen them);
        // a reason without a name sends none.
        const std::wstring reasonName = GetDisconnectReasonName(reason);
        if (!reasonName.empty())
            disconnect.AddParamString(LinkWire::ParamDisconnectReasonName, reasonName);
        disconnect.AddParamValue(LinkWire::ParamDisconnectProcessType, m_ownProcessType);
        // Reset before the goodbye is sent. Reset afterwards, it could wipe out the mark of a
        // connection that closed quickly, and the wait would run its full half second.
        m_linkDown.Set(0);
        SendCommand(disconnect, RouterProcessType, AnswerCallback(), 0, false);
        // On the connector's own strand the wait is left out, because the event it waits for may
        // need that very strand to be delivered.
        if (!connector->GetStrand()->RunningInThisThread())
            m_linkDown.Wait(LinkDownWait);
        // The connector stays in the link on purpose: the Closed event has to find it current in
        // order to be handled and to release it.
        return;
    }
    // Idle is set before the close, so that an event arriving meanwhile no longer finds a
    // handshake to carry on.
    SetState(StateIdle);
    connector->CloseConnection(CProcessConnector::EventFuncError_None);
    LogMessage(L"InterProcessBase::StopCommunication(): resetting m_NetworkConnector", qxhelper::LogLevelInfo);
    ExchangeNetworkConnector(nullptr);
}

void InterProcessBase::ShutdownProcessIPC(std::int32_t reason, bool final)
{
    // A second caller returns at once instead of waiting for the first, so a return from here
    // doesn't mean that the shutdown is complete.
    if (!g_shutdownMutex.TryLock())
        return;
    {
        // Waits for timer handlers already running and keeps new ones out. Called from within such
        // a handler, it would wait for itself.
        qxhelper::WriterLock exclusive(g_shutdownLock);
        std::shared_ptr<InterProcessBase> instance = GetProcessInstance();
        if (instance && !g_finalShutdownDone)
            instance->ShutdownIPC(reason);
        // Set even when there was no instance to stop, so one installed later isn't shut down
        // through this function either.
        if (final)
            g_finalShutdownDone = true;
    }
    g_shutdownMutex.Unlock();
}

// ---------------------------------------------------------------------------
// Sending

std::uint32_t InterProcessBase::SendCommand(BCommand& command, std::uint32_t destinationMask,
                                            const AnswerCallback& callback, std::uint32_t timeoutSeconds,
                                            bool onlyIfRunning)
{
    // Nothing is registered or sent in this case: the callback hears of the failure on the
    // caller's thread before the call returns, and 0 stands for not sent.
    if (onlyIfRunning && (destinationMask & m_processes.GetConnected()) == 0)
    {
        if (callback)
            callback(BCommand(), qxclientbase::BCommandCallback::ResultFailed);
        return 0;
    }
    const std::uint32_t requestId = EnsureRequestId(command);
    command.AddParamValue(qxhelper::BCmdParamIpcLinkStamp, m_ownProcessType);
    // Registered before the command leaves, since the answer may come back before this call has
    // returned. For a command to the own process that can happen a few lines below.
    if (callback)
        m_answerCallbacks->Register(AnswerCallbackRegistry::LinkKind, requestId,
                                    boost::make_shared<qxclientbase::BCommandCallback>(callback, destinationMask),
                                    timeoutSeconds);

    std::uint32_t remaining = destinationMask;
    // The own process is served first, with a copy and on this thread, and its bit is taken out of
    // the mask. With own type 0b0100, a destination of 0b0110 is handled here and goes on to the
    // link as 0b0010.
    if ((remaining & m_ownProcessType) != 0)
    {
        remaining &= ~m_ownProcessType;
        // A command to the own process needs no proof of its sender.
        m_inbound.ProcessAuthenticated(*this, boost::make_shared<BCommand>(command));
    }
    if (remaining == 0)
        return requestId;

    command.WriteIpcHeader();
    // Carries the remaining bits and not the original mask, so the router isn't asked to send the
    // command back to its sender.
    command.AddParamValue(qxhelper::BCmdParamDestinationMask, remaining);

    // The state and the connector come from one snapshot: a command of the
    // handshake goes out on the connection that is authenticating, never on
    // one that replaced it meanwhile.
    const LinkState::Snapshot link = m_link.Get();
    if (link.state == StateAuthenticating && link.connector && command.GetCommandClass() == ControlCommandClass)
    {
        const std::uint8_t commandType = command.GetCommandType();
        // These types make up the handshake and can't wait for the initialized state they help to
        // bring about. Other commands go through the queue below even while the link is
        // authenticating.
        if (commandType == Control_InitIPC || commandType == Control_Early97 || commandType == Control_Early108)
        {
            link.connector->Send(command);
            return requestId;
        }
    }
    // Decided and sent under the lock the flush runs under: a command never
    // overtakes the ones queued before it.
    const LinkSendQueue::Outcome outcome =
        m_sendQueue.SendOrKeep(command,
                               [this]
                               {
                                   // Read afresh under the queue's lock, as the link may have come
                                   // up since the earlier snapshot. A null result tells the queue
                                   // that there is no initialized connection to send on.
                                   const LinkState::Snapshot now = m_link.Get();
                                   return now.state == StateInitialized ? now.connector : nullptr;
                               });
    if (outcome != LinkSendQueue::Refused)
        return requestId;
    // Neither sent nor kept: the caller hears so, as from a refused send.
    if (callback)
        m_answerCallbacks->Fail(AnswerCallbackRegistry::LinkKind, requestId);
    // Also returned when the own process has already handled its copy: 0 then speaks of the part
    // meant for the others.
    return 0;
}

// ---------------------------------------------------------------------------
// Receiving and dispatch

void InterProcessBase::ProcessReceived(const BCommandPtr& command, const std::shared_ptr<CProcessConnector>& source)
{
    // The source is the connector the command was read from, which may no longer be the link's
    // current one.
    m_inbound.ProcessReceived(*this, command, source);
}

void InterProcessBase::ProcessQueuedCommands()
{
    // The queue is emptied at every connect: what it holds came on the
    // current connection.
    m_receiver.ReleaseHeldBack(AsReceiverOwner(), GetNetworkConnector());
}

void InterProcessBase::EnableCommandProcessing(bool enable)
{
    if (!enable)
    {
        m_receiver.HoldBack();
        return;
    }
    // The components have registered their handlers by now.
    m_handlers.LogOnce(L"InterProcessBase: handler ", qxhelper::LogLevelInfo);
    std::weak_ptr<InterProcessBase> weak = weak_from_this();
    auto run = [weak]
    {
        if (auto self = weak.lock())
            self->ProcessQueuedCommands();
    };
    if (auto connector = GetNetworkConnector())
    {
        // Run on the strand, so the release of queued commands is kept in order with the other
        // work on this connection.
        connector->GetStrand()->Dispatch(run);
    }
    else
    {
        LogMessage(L"Unsafe processing of queued commands.", qxhelper::LogLevelCritical);
        // Without a connector there is no strand to put the work in order with, so it is posted to
        // the plain io service. If that is gone too, the queue is left as it is.
        if (boost::asio::io_context* ioService = qxhelper::GetGlobalIOService())
            boost::asio::post(*ioService, run);
    }
}

void InterProcessBase::ProcessCommand(const BCommandPtr& command)
{
    if (!command)
        return;
    // For commands that don't come through the receiver; the current connector, which may be null,
    // stands in as their source.
    m_inbound.Process(*this, command, GetNetworkConnector());
}

void InterProcessBase::RouteByClass(const BCommandPtr& command)
{
    switch (command->GetCommandClass())
    {
    case ControlCommandClass:
        ProcessControlCommand(command);
        break;
    case LinkWire::SessionClass:
        ProcessCommandClass2(command);
        break;
    case qxhelper::CommandWire::AccountClass:
        ProcessCommandClass3(command);
        break;
    case LinkWire::SessionCommandsClass:
        ProcessCommandClass4(command);
        break;
    case LinkWire::HandlersOnlyClass:
        ProcessCommandClass6(command);
        break;
    case LinkWire::SecondSessionCommandsClass:
        ProcessCommandClass12(command);
        break;
    case LinkWire::WakeUpClass:
        ProcessCommandClass13(command);
        break;
    case qxhelper::CommandWire::ProviderClass:
        ProcessCommandClass26(command);
        break;
    // A class without a case is ignored without a log line, unlike an unknown control command
    // below.
    default: break;
    }
}

void InterProcessBase::ProcessControlCommand(const BCommandPtr& command)
{
    switch (command->GetCommandType())
    {
    case Control_InitIPC:
        ReceivedInitIpc(command);
        break;
    case Control_TerminateProcess:
        ReceivedTerminateProcess(command);
        break;
    case Control_DisconnectIPC:
        ReceivedDisconnectIpc(command);
        break;
    // The handshake depends on a derived class passing this command to ReceivedInitIpcResponse,
    // the one place here that makes the link initialized. If it ends up here instead, InitIPC
    // waits until a time-out.
    case Control_InitIPC_Response:
        LogMessage(L"InterProcessBase::ProcessControlCommand(): InitIPC_Response must be handled by child classes",
                   qxhelper::LogLevelError);
        break;
    // Has its own case so that it isn't logged as unhandled.
    case Control_AcceptedWithoutEffect:
        break;
    case Control_RouterTime:
        LogMessage(L"InterProcessBase::Receive_RouterTime() No clock.", qxhelper::LogLevelWarning);
        break;
    case Control_ConfigurationHub: {
        // A push for a hub nobody asked for has no feature to go to.
        std::shared_ptr<qxconfiguration::InterProcessConfigurationHub> hub;
        {
            // The member is read directly because GetConfigurationHub would create a hub. The copy
            // keeps the hub alive while it handles the command outside the lock, so the handler
            // may itself ask for the hub.
            qxhelper::MutexLock lock(m_configurationHubMutex);
            hub = m_configurationHub;
        }
        if (hub)
            hub->HandleIPCResponse(*command);
        break;
    }
    // The control-center channel (71) belongs to the tool's IPC object,
    // which takes it before it gets here.
    case Control_ControlCenter:
    default:
        LogFormat(boost::wformat(L"InterProcessBase::ProcessControlCommand Command %1% not handled") %
                      static_cast<int>(command->GetCommandType()),
                  qxhelper::LogLevelError);
        break;
    }
}

// ---------------------------------------------------------------------------
// Handlers

void InterProcessBase::SetDispatcher(std::uint8_t commandClass, const std::shared_ptr<CommandDispatcher>& dispatcher)
{
    m_handlers.SetDispatcher(commandClass, dispatcher);
}

std::shared_ptr<CommandDispatcher> InterProcessBase::GetDispatcher(std::uint8_t commandClass)
{
    return m_handlers.GetDispatcher(commandClass);
}

void InterProcessBase::RegisterHandlerForCommand(std::uint8_t commandClass, const std::set<std::uint8_t>& commandTypes,
                                                 const PrioritizedHandler& handler)
{
    m_handlers.Register(commandClass, commandTypes, handler);
}

// False means that nobody took the command: it was null, its class has no dispatcher, or the
// dispatcher reported it as not handled.
bool InterProcessBase::DispatchToHandlers(const BCommandPtr& command)
{
    if (!command)
        return false;
    auto dispatcher = GetDispatcher(command->GetCommandClass());
    return dispatcher ? dispatcher->DispatchCommandInternal(command) : false;
}

} // namespace qxinterprocessbase

/*
 * Runs the configuration tool's end of the link to the device service. Create wires dispatchers,
 * default handler, secure network and control-center channel to one shared object; those that call
 * back hold it weakly, so it has to be owned before they are given it. Incoming commands with a
 * case of their own are handled directly, the others are offered to the registered handlers, and
 * control commands that nobody takes go on to the base class. A broken link that was up ends in
 * RecoverLostLink, whose back-off object also sets the pause of the next retry and is told when
 * the link is up again.
 */
#include "ipc/service/InterProcessGUI.h"

#include <chrono>
#include <future>
#include <malloc.h>
#include <mutex>
#include <thread>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/threads/CEventHub.h"
#include "foundation/threads/CEventProperties.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/threads/ThreadName.h"
#include "foundation/version/Flavour.h"
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"
#include "ipc/link/CommandDispatcher.h"
#include "ipc/link/IpcCommandHandler.h"
#include "ipc/link/LinkWire.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "ipc/securenetwork/SecureNetworkWire.h"
#include "ipc/service/CQXMessageBoxHandler.h"
#include "settings/core/ISettings.h"
#include "settings/core/SettingsWire.h"
#include "settings/schemas/SupportedFeatures.h"
#include "settings/schemas/UserSettings.h"

namespace qxgui
{
namespace
{
namespace LinkWire = qxinterprocessbase::LinkWire;
namespace SettingsWire = qxhelper::SettingsWire;
// The two disconnect reasons that HandleDisconnectIpc acts on; any other value gets the link's own
// handling and nothing more.
constexpr std::int32_t ReasonLogoff = 2;
constexpr std::int32_t ReasonIncompatibleVersion = 8;

// Class 1 goes through this dispatcher first: the device service's settings
// are answered here, every other type by the registered handlers.
class IpcControlCommandDispatcher : public qxinterprocessbase::CommandDispatcher
{
public:
    explicit IpcControlCommandDispatcher(const std::weak_ptr<InterProcessGUI>& owner) : m_owner(owner) {}

    bool DispatchCommandInternal(const qxhelper::BCommandPtr& command) override
    {
        if (command && command->GetCommandType() == SettingsWire::TypeSettingChange)
        {
            // The owner is locked just for this call, so a command that arrives during teardown
            // finds it either whole or gone, and in the latter case is dropped.
            if (const std::shared_ptr<InterProcessGUI> owner = m_owner.lock())
                owner->HandleSettingsCommand(command);
            // Counts as dispatched even when the owner is gone, so that a setting change does not
            // go on to the lookup among the registered handlers.
            return true;
        }
        return CommandDispatcher::DispatchCommandInternal(command);
    }

private:
    // A shared pointer here would close a cycle, because the object is handed this dispatcher to
    // keep, and neither of the two would then be freed.
    std::weak_ptr<InterProcessGUI> m_owner;
};

// A link lost to a peer that flooded it freed what piled up for it (up to the
// connector's outgoing bounds) on the io threads that made it. The allocator
// keeps such memory for those threads; rebuilt again and again, the process
// would hold it many times over. Given back once the lost link is up again,
// when the old connection is surely gone.
void ReturnFreedMemory()
{
    ::malloc_trim(0);
    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"InterProcessGUI: link rebuilt, freed memory returned");
}

// Drops the first half of the pair, which tells whether the parameter was there. A caller that
// must tell a missing parameter from a real value has to ask HasParam as well, as SessionTerminate
// does for the status.
std::int32_t ParamInt(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::int32_t>(id).second;
}
} // namespace

// Builds the object in two steps: the constructor sets what needs no way back to the object, and
// the lines after it hand out pointers to it, which need a shared_ptr that already owns it. The
// result is not entered as the process-wide instance here; that takes a call of SetInstance.
std::shared_ptr<InterProcessGUI> InterProcessGUI::Create(std::uint32_t ownProcessType,
                                                         const qxversion::BuildVersion& version,
                                                         std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
{
    qxinterprocessbase::SetSecureNetworkAccessor(&qxinterprocessbase::SecureNetwork::GetInstance);
    // The constructor is protected, so std::make_shared cannot reach it; new and the owning
    // pointer stand in one statement so that nothing can come between them.
    std::shared_ptr<InterProcessGUI> ipc(new InterProcessGUI(ownProcessType, version, std::move(timers)));
    // The class-1 dispatcher and the secure network reach the object weakly,
    // so they can only be given it once it is owned.
    ipc->SetDispatcher(qxinterprocessbase::ControlCommandClass, std::make_shared<IpcControlCommandDispatcher>(ipc));
    // The secure network sends its commands and answers through this object.
    if (ipc->m_secureNetwork)
        ipc->m_secureNetwork->AttachInterProcess(ipc);
    ipc->m_defaultHandler = std::make_shared<qxinterprocessbase::DefaultIpcCommandHandler>();
    qxinterprocessbase::IpcCommandHandlerBase::RegisterForCommands(ipc->m_defaultHandler, ipc);
    // The control-center channel sends through this object and hears when
    // the link is up again, to renew what it registered at the service.
    const auto controlCenter = qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation::GetProcessInstance();
    controlCenter->AttachInterProcess(ipc);
    ipc->m_controlCenter = controlCenter;
    const std::weak_ptr<qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation> weakChannel =
        controlCenter;
    // Kept in a scoped connection, which cuts the slot when the object is destroyed. The slot
    // holds the channel weakly, so the signal does not prolong its life. Slots run in the order
    // they were connected, so the channel renews its registrations before the back-off below is
    // told.
    ipc->m_controlCenterConnected = ipc->Connected.connect([weakChannel] {
        if (const auto channel = weakChannel.lock())
            channel->OnLinkConnected();
    });
    const std::weak_ptr<InterProcessGUI> weakIpc = ipc;
    // A strong pointer in this slot would let the object own itself through its own signal and
    // never be destroyed. The back-off is loaded at each signal and not captured, so one set later
    // by SetReconnectBackoff is the one that hears of the link. Memory is returned just when
    // OnLinkUp answers true, not after every connect.
    ipc->m_backoffConnected = ipc->Connected.connect([weakIpc] {
        if (const auto self = weakIpc.lock())
            if (const auto backoff = std::atomic_load(&self->m_backoff))
                if (backoff->OnLinkUp())
                    ReturnFreedMemory();
    });
    // Process-wide registration; OnCommunicationStopped takes it back.
    qxshared::SetFlagNotificationSender(ipc);
    return ipc;
}

void InterProcessGUI::SetInstance(const std::shared_ptr<InterProcessGUI>& instance) { SetProcessInstance(instance); }

// Empty in two cases: no instance is set, or the process's instance is another kind of IPC object
// and the cast fails.
std::shared_ptr<InterProcessGUI> InterProcessGUI::GetInstance()
{
    return std::dynamic_pointer_cast<InterProcessGUI>(GetProcessInstance());
}

InterProcessGUI::InterProcessGUI(std::uint32_t ownProcessType, const qxversion::BuildVersion& version,
                                 std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
    : InterProcessShared(ownProcessType, version, std::move(timers)), m_backoff(std::make_shared<ReconnectBackoff>())
{
    // A plain assignment is enough here, since no other thread has the object yet. Once it is in
    // use, GetSecureNetwork and OnCommunicationStopped go through the atomic functions. The
    // pointer may be empty, which Create and the users of GetSecureNetwork test for.
    m_secureNetwork = qxinterprocessbase::SecureNetwork::GetInstance();
    for (const std::uint8_t commandClass :
         {LinkWire::SessionClass, qxhelper::CommandWire::AccountClass, qxhelper::CommandWire::ProviderClass,
          LinkWire::HandlersOnlyClass, LinkWire::SessionCommandsClass, LinkWire::UnroutedDispatcherClass})
        SetDispatcher(commandClass, std::make_shared<qxinterprocessbase::CommandDispatcher>());
}

InterProcessGUI::~InterProcessGUI() = default;

bool InterProcessGUI::InitIPC(std::uint32_t portWord, std::uint8_t mode, bool serviceRunning,
                              const std::shared_ptr<qxhelper::ISettings>& settings, std::uint32_t portProperty)
{
    return InterProcessShared::InitIPC(portWord, mode, serviceRunning, settings, portProperty);
}

void InterProcessGUI::ShutdownControlCenter()
{
    if (const auto channel = m_controlCenter.lock())
        channel->Dispose();
}

// The flag is set here and never cleared, so WasInitIpcCalled stays true after a failed start or a
// stop. It is atomic so that it can be read from any thread without a lock.
void InterProcessGUI::OnInitIPC() { m_initIpcCalled = true; }

void InterProcessGUI::SetMessageBoxes(const std::shared_ptr<qxshared::CQXMessageBoxHandler>& messageBoxes)
{
    qxhelper::MutexLock lock(m_programLinksLock);
    m_messageBoxes = messageBoxes;
}

void InterProcessGUI::SetEventHub(const boost::shared_ptr<qxshared::CEventHub>& hub)
{
    qxhelper::MutexLock lock(m_programLinksLock);
    m_eventHub = hub;
}

// The lock covers just the step from weak to strong pointer. The caller works with the strong one
// after the lock is released, so a handler taken away meanwhile stays valid for that use, and no
// foreign code runs under m_programLinksLock. GetEventHub follows the same rule.
std::shared_ptr<qxshared::CQXMessageBoxHandler> InterProcessGUI::GetMessageBoxes() const
{
    qxhelper::MutexLock lock(m_programLinksLock);
    return m_messageBoxes.lock();
}

boost::shared_ptr<qxshared::CEventHub> InterProcessGUI::GetEventHub() const
{
    qxhelper::MutexLock lock(m_programLinksLock);
    return m_eventHub.lock();
}

// An empty pointer is allowed: GetRetryPause then uses the link's own pause, and RecoverLostLink
// reconnects without emitting LinkLost.
void InterProcessGUI::SetReconnectBackoff(const std::shared_ptr<ReconnectBackoff>& backoff)
{
    std::atomic_store(&m_backoff, backoff);
}

// NextPause gives a value while a loss is being recovered and nothing otherwise. A pause of 250,
// for instance, is logged as 250 ms and returned as a posix time of 250 milliseconds; without a
// value, or without a back-off, the base class decides.
boost::posix_time::time_duration InterProcessGUI::GetRetryPause()
{
    const auto backoff = std::atomic_load(&m_backoff);
    const auto pause = backoff ? backoff->NextPause() : std::nullopt;
    if (!pause)
        return InterProcessShared::GetRetryPause();
    qxhelper::LogFormat(boost::wformat(L"InterProcessGUI::GetRetryPause(): reconnecting in %1% ms") % pause->count(),
                        qxhelper::LogLevelInfo);
    return boost::posix_time::milliseconds(pause->count());
}

std::shared_ptr<qxinterprocessbase::SecureNetwork> InterProcessGUI::GetSecureNetwork()
{
    return std::atomic_load(&m_secureNetwork);
}

void InterProcessGUI::SetStartedByService(bool startedByService)
{
    if (const std::shared_ptr<qxhelper::ISettings> settings = GetSettings())
        settings->SetValue(L"GUI_StartedByService", qxhelper::PropertyValue(startedByService), 0,
                           qxhelper::ChangedByUser);
}

void InterProcessGUI::RequestExit() { qxhelper::RequestApplicationExit(0); }

void InterProcessGUI::OnCommunicationStopped()
{
    if (const std::shared_ptr<qxshared::CQXMessageBoxHandler> boxes = GetMessageBoxes())
        boxes->CloseAllMessageBoxes();
    // Stored atomically because other threads may be in GetSecureNetwork. One that already copied
    // the pointer keeps the network alive until it is done; later ones get an empty pointer and
    // skip their work.
    std::atomic_store(&m_secureNetwork, std::shared_ptr<qxinterprocessbase::SecureNetwork>());
    // The settings lose their way to the device service with the link.
    if (qxshared::GetFlagNotificationSender().get() == static_cast<qxshared::IFlagNotificationSender*>(this))
        qxshared::SetFlagNotificationSender(nullptr);
}

// The types with a case end here even when their target is gone. The rest go to the handlers first
// and to InterProcessShared only if none took them. Setting changes take that way too: the class-1
// dispatcher passes them to HandleSettingsCommand and reports them as dispatched, so the base
// class's own case for them is not reached.
void InterProcessGUI::ProcessControlCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return;
    switch (command->GetCommandType())
    {
    case qxinterprocessbase::Control_DisconnectIPC:
        HandleDisconnectIpc(command);
        return;
    case qxinterprocessbase::securenetworkwire::TypeAcknowledge:
        if (const auto network = GetSecureNetwork())
            network->HandleAcknowledge(command);
        return;
    case qxinterprocessbase::Control_ControlCenter:
        if (const auto channel = m_controlCenter.lock())
            channel->HandleControlCommand(*command);
        return;
    default:
        if (!DispatchToHandlers(command))
            InterProcessShared::ProcessControlCommand(command);
    }
}

// Classes 6, 3 and 26 have no types with special treatment here: a registered handler takes the
// command, or a warning is logged.
void InterProcessGUI::ProcessCommandClass6(const qxhelper::BCommandPtr& command)
{
    ProcessCommandForCommandClass(command);
}

void InterProcessGUI::ProcessCommandClass3(const qxhelper::BCommandPtr& command)
{
    ProcessCommandForCommandClass(command);
}

void InterProcessGUI::ProcessCommandClass26(const qxhelper::BCommandPtr& command)
{
    ProcessCommandForCommandClass(command);
}

// The end of a session needs a fixed order of steps and so has its own method. For the other types
// the result of the dispatch is not looked at, so unlike in the classes above an unhandled command
// causes no warning from here.
void InterProcessGUI::ProcessCommandClass2(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return;
    if (command->GetCommandType() == LinkWire::TypeSessionTerminate)
        SessionTerminate(command);
    else
        DispatchToHandlers(command);
}

void InterProcessGUI::ProcessCommandForCommandClass(const qxhelper::BCommandPtr& command)
{
    if (!command || DispatchToHandlers(command))
        return;
    // The level is asked first so that the text is not put together when warnings are switched
    // off. The casts to int make sure numbers are printed, since a byte-sized type would come out
    // as a character.
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
        qxhelper::LogFormat(boost::wformat(L"InterProcessGUI::ProcessCommandForCommandClass: Command %1% for class "
                                           L"%2% not handled !") %
                                static_cast<int>(command->GetCommandType()) %
                                static_cast<int>(command->GetCommandClass()),
                            qxhelper::LogLevelWarning);
}

// The order is a contract with the listeners: the registered handlers get the command, then the
// terminating event is raised, then the session's receiver is told, and last the terminated event
// is raised. Both events carry the same session id and reason.
void InterProcessGUI::SessionTerminate(const qxhelper::BCommandPtr& command)
{
    const std::int32_t sessionId = ParamInt(*command, LinkWire::ParamTerminateSessionId);
    std::int32_t reason = ParamInt(*command, LinkWire::ParamTerminateReason);
    const auto flag = command->GetParamValue<std::int32_t>(LinkWire::ParamTerminateStatus);
    // A status that is present and 0 overrides the reason. With reason 5 and status 0 the events
    // carry 1; with status 3, or with no status at all, they carry 5. HasParam is needed because a
    // missing status must not be taken for a 0. The command itself is unchanged, so handlers still
    // see the original reason.
    if (command->HasParam(LinkWire::ParamTerminateStatus) && flag.second == 0)
        reason = 1;

    // A missing handler is logged but does not end the method; the events and the receiver must
    // still hear that the session is over.
    if (!DispatchToHandlers(command))
        qxhelper::LogMessage(L"InterProcessGUI::SessionTerminate Missing Handler for commenting!",
                             qxhelper::LogLevelError);

    const auto properties = boost::make_shared<qxshared::CEventProperties>();
    properties->SetValueInt(EventKeySessionId, sessionId);
    properties->SetValueInt(EventKeyReason, reason);
    if (const auto hub = GetEventHub())
        hub->RaiseEvent(EventSessionTerminating, properties);
    NotifySessionTerminated(command, sessionId);
    // The hub is fetched again because it is held weakly and may have been taken away since the
    // first event; the second event is then skipped.
    if (const auto hub = GetEventHub())
        hub->RaiseEvent(EventSessionTerminated, properties);
}

void InterProcessGUI::HandleSettingsCommand(const qxhelper::BCommandPtr& command)
{
    // The strong pointer keeps the settings alive until the answer is built; they are read twice
    // below, once to offer the new value and once to ask for the old.
    const std::shared_ptr<qxshared::UserSettings> settings = GetUserSettings();
    if (!settings || !command)
        return;
    // Has to come before the value is offered, since HandleReceivedSetting may already change the
    // setting. A command from another sender is logged by the check and gets no answer.
    if (!qxshared::IsFromDeviceService(*command, L"InterProcessGUI::HandleSettingsCommand"))
        return;
    if (!settings->HandleReceivedSetting(command))
        return;
    // Refused: tell the service the value that stays in force.
    const std::wstring name = command->GetParamString(SettingsWire::ParamName).second;
    // The answer has the form of the command it replies to, a setting change with the same name.
    // It goes to the router alone and not to the other processes.
    qxhelper::BCommand answer = SettingsWire::MakeSettingChange(name, settings->GetValue(name));
    SendCommand(answer, qxinterprocessbase::RouterProcessType, {}, 0, false);
}

void InterProcessGUI::HandleDisconnectIpc(const qxhelper::BCommandPtr& command)
{
    // The link's own handling clears the process's bit and fails the answers
    // that wait for it; without it those callers would wait for ever.
    ReceivedDisconnectIpc(command);
    const auto processBits = command->GetParamValue<std::int32_t>(LinkWire::ParamDisconnectProcessType);

    // A disconnect without a reason needs nothing beyond the link's own handling above.
    const auto reason = command->GetParamValue<std::int32_t>(LinkWire::ParamDisconnectReason);
    if (reason.first == 0)
        return;
    if (reason.second == ReasonIncompatibleVersion)
    {
        const qxversion::BuildVersion& own = GetBuildVersion();
        qxhelper::LogFormat(boost::wformat(L"IPC disconnected because service sVersion different. Service sVersion is "
                                           L"%1%.%2%.%3%. Own sVersion is %4%.%5%.%6%") %
                                command->GetParamString(LinkWire::ParamDisconnectServiceMajor).second %
                                command->GetParamString(LinkWire::ParamDisconnectServiceMinor).second %
                                command->GetParamString(LinkWire::ParamDisconnectServiceBuild).second % own.GetMajor() %
                                own.GetMinor() % own.GetPatch(),
                            qxhelper::LogLevelError);
        // With the state no longer initialized, OnConnectionClosed does not take the close that
        // follows for a loss to be recovered. Reporting the start as failed releases the tool from
        // waiting for it, the same result a failed first connect gives.
        SetState(StateIdle);
        AbortInitializingIPC();
        SetInitDone(InitDoneFailed);
        return;
    }
    // All conditions must hold. The process word is compared as a whole, so a word with a further
    // bit set does not match. Of the router flags just the low byte counts: 0x0100 gives 0 and
    // fails, 0x0101 gives 1 and passes.
    if (reason.second == ReasonLogoff && processBits.second == qxinterprocessbase::ProcessType4 &&
        (GetRouterFlags() & 0xFF) != 0 && qxhelper::GetOwnSessionId() == qxhelper::GetActiveSessionId())
    {
        const std::shared_ptr<qxhelper::ISettings> settings = GetSettings();
        if (!settings)
            return;
        // The service starts the tool again for the next session with the
        // password it had; the copy is as secret as the original and never
        // logged.
        settings->SetValue(L"Temp\\SessionIdForceAutoStart_GUI", qxhelper::PropertyValue(std::int32_t(-1)), 0,
                           qxhelper::ChangedByUser);
        settings->SetValue(L"Predefined_Session_Password_Text",
                           qxhelper::PropertyValue(settings->GetString(L"SessionPasswordText")), 0,
                           qxhelper::ChangedByUser);
        settings->SetValue(L"Predefined_Session_Password_Data",
                           qxhelper::PropertyValue(settings->GetByteArrayPtrTuple(L"SessionPasswordData")), 0,
                           qxhelper::ChangedByUser);
    }
}

// Ends the process only if the link was being re-established. When the very first connect fails,
// the start is reported as failed and the process runs on.
void InterProcessGUI::EventConnectFailed()
{
    SetState(StateIdle);
    if (IsReconnecting())
    {
        qxhelper::LogMessage(L"InterProcessGUI::EventConnectFailed(): Reconnecting to service failed. Terminate "
                             L"Process!",
                             qxhelper::LogLevelCritical);
        qxhelper::RequestApplicationExit(LinkLostExitCode);
        return;
    }
    SetInitDone(InitDoneFailed);
}

// The cases are tested in order. A first start that breaks while authenticating, on a connector of
// a type other than 2, gives up the link and goes on without it. An initialized link that was not
// stopped is recovered. Any other non-zero state is simply retried, and state 0 ends the process
// with LinkLostExitCode.
void InterProcessGUI::EventReadFailed()
{
    // State, connector and flags come from one snapshot so that they belong to the same moment;
    // read one by one, they could mix the link before and after a change on another thread.
    const qxinterprocessbase::LinkState::Snapshot link = GetLinkState();
    const State state = link.state;
    const auto& connector = link.connector;
    if (state == StateAuthenticating && connector && connector->GetConnectorType() != 2 && !link.reconnecting)
    {
        qxhelper::LogMessage(L"InterProcessGUI::EventReadFailed(): Read failed while initializing. Starting "
                             L"IntraProcess-Connection",
                             qxhelper::LogLevelCritical);
        ExchangeNetworkConnector(nullptr);
        SetState(StateIdle);
        SetInitDone(InitDoneFailed);
        return;
    }
    if (state == StateInitialized && !link.stopped)
    {
        RecoverLostLink(L"InterProcessGUI::EventReadFailed()");
        return;
    }
    if (state != 0)
    {
        StartRetry();
        return;
    }
    qxhelper::LogMessage(L"InterProcessGUI::EventReadFailed(): Read failed after initializing. Terminate Process!",
                         qxhelper::LogLevelCritical);
    qxhelper::RequestApplicationExit(LinkLostExitCode);
}

void InterProcessGUI::OnConnectionClosed()
{
    // A service that restarts closes the link in order: after the link was
    // up that is as much a loss as a reset, and is recovered the same way.
    // The goodbye of this side ends in the same close, and stays the end.
    const qxinterprocessbase::LinkState::Snapshot link = GetLinkState();
    if (link.state == StateInitialized && !link.stopped)
    {
        RecoverLostLink(L"InterProcessGUI::OnConnectionClosed()");
        return;
    }
    InterProcessShared::OnConnectionClosed();
}

void InterProcessGUI::RecoverLostLink(const std::wstring& where)
{
    // The user hears of the loss once: a change waiting for the service goes
    // out when the link is back, or fails by its own time-out.
    const auto backoff = std::atomic_load(&m_backoff);
    // OnLinkLost is true for the first break of a loss. If the link breaks, comes back and breaks
    // again before it has settled, LinkLost is emitted once while StartRetry runs both times. The
    // signal comes before the retry so that listeners hear of the loss before the link can be up
    // again.
    if (backoff && backoff->OnLinkLost())
    {
        qxhelper::LogMessage(where + L": Link to the service lost, reconnecting", qxhelper::LogLevelWarning);
        LinkLost();
    }
    StartRetry();
}

std::int32_t InterProcessGUI::GetFixedCode() { return 71; }

// The base class adds its parameters first. Without settings the version text goes out empty and
// the online-state byte as 0, while the two feature values are left out altogether.
void InterProcessGUI::AddInitIpcParameters(qxhelper::BCommand& command)
{
    InterProcessShared::AddInitIpcParameters(command);
    const std::shared_ptr<qxhelper::ISettings> settings = GetSettings();
    command.AddParamString(LinkWire::ParamInitVersionText, settings ? settings->GetString(L"Version") : std::wstring());
    command.AddParamString(LinkWire::ParamInitFlavour, qxversion::GetFlavourCode());
    command.AddParamString(LinkWire::ParamInitLanguage, qxhelper::GetLocalizedText(2052));
    command.AddParamValue(LinkWire::ParamInitHideOnlineState,
                          static_cast<std::uint8_t>(settings && settings->GetBool(L"HideOnlineStateOfQX")));
    if (settings)
    {
        command.AddParamValue(LinkWire::ParamInitFeatures1, qxversion::GetSupportedFeatures1(*settings));
        command.AddParamValue(LinkWire::ParamInitFeatures2,
                              qxversion::GetSupportedFeatures2(*settings, (GetRouterFlags() & 0xFF) != 0));
    }
}

void InterProcessGUI::OnRouterInitialized(std::uint32_t, std::int32_t)
{
    const std::shared_ptr<qxhelper::ISettings> settings = GetSettings();
    // With ForceManualProxy set, a Proxy_Type of 0 or 2 ends the method before any thread is
    // started; with another type it goes on as if the setting were off.
    if (settings && settings->GetBool(L"ForceManualProxy"))
    {
        const std::int32_t proxyType = settings->GetInt(L"Proxy_Type");
        if (proxyType == 0 || proxyType == 2)
            return;
    }

    // Also guards the thread against StopCommunication and the destructor, which take it out of
    // the member under the same lock.
    qxhelper::MutexLock guard(m_proxySettingsLock);
    if (m_proxySettingsThread && m_proxySettingsThread->joinable())
    {
        // Waiting longer would hold up the handshake. The thread holds the
        // object only weakly, so one left running cannot outlive it harmfully.
        if (m_proxySettingsDone.valid() &&
            m_proxySettingsDone.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready)
        {
            m_proxySettingsThread->join();
        }
        else
        {
            qxhelper::LogMessage(L"InterProcess.ProcessControlCommand: proxy settings thread did not stop within 500 "
                                 L"ms",
                                 qxhelper::LogLevelCritical);
            m_proxySettingsThread->detach();
        }
    }
    // By now the old thread was joined or detached, or there was none. That matters because
    // destroying a std::thread that is still joinable ends the process.
    m_proxySettingsThread.reset();
    std::promise<void> done;
    m_proxySettingsDone = done.get_future().share();
    const std::weak_ptr<InterProcessGUI> self = std::static_pointer_cast<InterProcessGUI>(shared_from_this());
    // The promise moves into the thread and the future stays in the member, so a thread detached
    // later still has a promise of its own to fulfil.
    m_proxySettingsThread = std::make_shared<std::thread>(
        [self](std::promise<void> finished)
        {
            SendProxySettings(self);
            finished.set_value();
        },
        std::move(done));
}

void InterProcessGUI::SendProxySettings(const std::weak_ptr<InterProcessGUI>& self)
{
    qxhelper::SetThreadName(L"SendProxySettings");
    // This platform reports no system proxies, so there is nothing to send;
    // the object is held weakly so that the thread never keeps it alive.
    (void)self;
}

void InterProcessGUI::OnProcessType4Announced()
{
    if (const std::shared_ptr<qxshared::UserSettings> settings = GetUserSettings())
        settings->SendAllUserSettings();
}

// Shows the text in this process, where the base class would send it to another one. Without a
// message box handler the message is dropped.
void InterProcessGUI::ShowMessage(const std::wstring& text, const std::wstring& caption)
{
    if (const std::shared_ptr<qxshared::CQXMessageBoxHandler> boxes = GetMessageBoxes())
        boxes->ShowMessageBox(text, caption, 0, 0, qxhelper::GetLocalizedText(DefaultButtonTextId));
}

// A method inherited from the link's side does not override the one of IFlagNotificationSender, so
// this forwarder joins the two. GetOwnProcessType below exists for the same reason.
void InterProcessGUI::SendFlagNotification(std::uint8_t id, bool value)
{
    InterProcessShared::SendFlagNotification(id, value);
}

std::uint32_t InterProcessGUI::GetOwnProcessType() const { return InterProcessShared::GetOwnProcessType(); }

std::uint32_t InterProcessGUI::GetBroadcastDestinations(bool running)
{
    // The own bit is taken out so that the tool does not send to itself: with a connected mask of
    // 0b0111 and an own type of 0b0010 the result is 0b0101.
    if (running)
        return GetConnectedMask() & ~GetOwnProcessType();
    return GetOtherProcesses(false);
}

void InterProcessGUI::SendSettingsCommand(const qxhelper::BCommandPtr& command, std::uint32_t destinationMask)
{
    if (command)
        SendCommand(*command, destinationMask, {}, 0, false);
}

} // namespace qxgui

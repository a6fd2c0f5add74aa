/*
 * Holds the command handling that the processes on the link have in common: settings, name cache,
 * network commands, wake-ups, log set-up and the end of sessions. Session commands find their
 * receiver by session id in a process-wide table with its own lock. KeepAliveConnectionObserver,
 * independent of the link, turns two settings into one connected state and calls a handler when
 * that state changes. Throughout, pointers and handlers are copied under a lock and called after
 * it is released.
 */
#include "ipc/service/InterProcessShared.h"

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"
#include "ipc/link/LinkWire.h"
#include "ipc/securenetwork/SecureNetwork.h"
#include "ipc/service/NameCacheReceiver.h"
#include "ipc/service/QuickAccessRequestWire.h"
#include "settings/core/ISettings.h"
#include "settings/core/SettingsWire.h"
#include "settings/schemas/UserSettings.h"

namespace qxshared
{
namespace
{
namespace LinkWire = qxinterprocessbase::LinkWire;

qxhelper::Mutex g_receiversLock;
// The entries are weak, so the table does not keep a receiver alive. An expired one reads as not
// found until it is replaced or unregistered.
std::map<std::int32_t, std::weak_ptr<ISessionReceiver>> g_receivers QX_GUARDED_BY(g_receiversLock);

// Returns a strong pointer so that the caller can use the receiver with the lock released; a
// receiver may then register or unregister from within the call.
std::shared_ptr<ISessionReceiver> FindSessionReceiver(std::int32_t sessionId)
{
    qxhelper::MutexLock guard(g_receiversLock);
    const auto it = g_receivers.find(sessionId);
    return it == g_receivers.end() ? nullptr : it->second.lock();
}

std::int32_t ReadInt(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::int32_t>(id).second;
}
} // namespace

bool IsFromDeviceService(const qxhelper::BCommand& command, const wchar_t* where)
{
    // Settings decide logging, ports and the like of a root process: only the
    // device service itself may set them, never another peer of its star.
    const auto sender = command.GetParamValue<std::uint32_t>(qxhelper::BCmdParamIpcLinkStamp);
    // Both tests are needed, as a missing stamp yields a second value too. The type is compared as
    // a whole, so a mask with the router's bit and others is refused.
    if (sender.first != 0 && sender.second == qxinterprocessbase::RouterProcessType)
        return true;
    qxhelper::LogFormat(boost::wformat(L"%1%: dropped a setting from process type %2%, only the device service may "
                                       L"set settings") %
                            where % sender.second,
                        qxhelper::LogLevelError);
    return false;
}

void RegisterSessionReceiver(std::int32_t sessionId, const std::weak_ptr<ISessionReceiver>& receiver)
{
    qxhelper::MutexLock guard(g_receiversLock);
    // A second registration for the same session replaces the first without notice.
    g_receivers[sessionId] = receiver;
}

// Goes by the id alone, whichever receiver is entered under it; an id without an entry is ignored.
void UnregisterSessionReceiver(std::int32_t sessionId)
{
    qxhelper::MutexLock guard(g_receiversLock);
    g_receivers.erase(sessionId);
}

InterProcessShared::InterProcessShared(std::uint32_t ownProcessType, const qxversion::BuildVersion& version,
                                       std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
    : InterProcessBase(ownProcessType, version, std::move(timers))
{
}

InterProcessShared::~InterProcessShared()
{
    // StopCommunication empties this member, so a thread found here was started after it or it was
    // never called. The swap leaves the member empty under the lock, and the logging happens
    // outside it.
    std::shared_ptr<std::thread> thread;
    {
        qxhelper::MutexLock guard(m_proxySettingsLock);
        thread.swap(m_proxySettingsThread);
    }
    if (thread)
    {
        qxhelper::LogMessage(L"IPC deleted but thread or timer still alive", qxhelper::LogLevelCritical);
        // The thread holds the object only weakly, so letting it run on
        // cannot touch freed memory.
        if (thread->joinable())
            thread->detach();
    }
}

// The thread is moved out under the lock but joined without it, so that OnRouterInitialized is not
// held up by the same mutex. The link is stopped after the join, so a proxy thread still at work
// does not lose it halfway.
void InterProcessShared::StopCommunication(std::int32_t reason)
{
    std::shared_ptr<std::thread> thread;
    {
        qxhelper::MutexLock guard(m_proxySettingsLock);
        thread.swap(m_proxySettingsThread);
    }
    if (thread && thread->joinable())
    {
        // A thread cannot join itself. If the stop is called on the proxy thread, it is let go and
        // ends by itself.
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
    InterProcessBase::StopCommunication(reason);
}

void InterProcessShared::SetUserSettings(const std::shared_ptr<UserSettings>& settings)
{
    qxhelper::MutexLock lock(m_userSettingsLock);
    m_userSettings = settings;
}

std::shared_ptr<UserSettings> InterProcessShared::GetUserSettings() const
{
    qxhelper::MutexLock lock(m_userSettingsLock);
    return m_userSettings.lock();
}

// Types with a case are consumed here even when their target is missing; just the unknown ones go
// on to InterProcessBase. An InterProcessGUI offers the command to its handlers first, so this
// method sees what they left.
void InterProcessShared::ProcessControlCommand(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return;
    switch (command->GetCommandType())
    {
    case qxinterprocessbase::Control_InitIPC_Response:
        ReceivedInitIpcResponse(command);
        return;
    case qxhelper::SettingsWire::TypeSettingChange:
        if (!IsFromDeviceService(*command, L"InterProcessShared::ProcessControlCommand"))
            return;
        if (const std::shared_ptr<UserSettings> settings = GetUserSettings())
            settings->ApplySettingsCommand(*command);
        return;
    case qxinterprocessbase::Control_NameCacheRequest:
        if (const std::shared_ptr<INameCacheReceiver> cache = GetNameCacheReceiver())
            cache->HandleNameCacheRequest(command);
        return;
    case qxinterprocessbase::Control_NameCachePush:
        if (const std::shared_ptr<INameCacheReceiver> cache = GetNameCacheReceiver())
            cache->HandleNameCachePush(command);
        return;
    case qxinterprocessbase::Control_NetworkCommand:
        ForwardNetworkCommand(command);
        return;
    default:
        InterProcessBase::ProcessControlCommand(command);
    }
}

void InterProcessShared::ForwardNetworkCommand(const qxhelper::BCommandPtr& command)
{
    if (const auto network = GetSecureNetwork())
        network->HandleBCmdCallback(command);
}

// Plain version for processes without handling of their own: it tells the session's receiver and
// ignores the other types. InterProcessGUI replaces it and calls NotifySessionTerminated itself,
// between its two events.
void InterProcessShared::ProcessCommandClass2(const qxhelper::BCommandPtr& command)
{
    if (command && command->GetCommandType() == LinkWire::TypeSessionTerminate)
        NotifySessionTerminated(command, ReadInt(*command, LinkWire::ParamTerminateSessionId));
}

// The session id is read from the same parameter number as in a terminate command. A command for a
// session without a living receiver is dropped silently.
void InterProcessShared::ProcessCommandClass4(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return;
    if (const std::shared_ptr<ISessionReceiver> receiver =
            FindSessionReceiver(ReadInt(*command, LinkWire::ParamTerminateSessionId)))
        receiver->PostCommand(command);
}

void InterProcessShared::ProcessCommandClass13(const qxhelper::BCommandPtr& command)
{
    if (qxversion::IsFlavour10_11_20() || qxversion::IsFlavour2_3())
        return;
    if (!command)
        return;
    if (command->GetCommandType() != LinkWire::TypeWakeUp)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelInfo)
            qxhelper::LogFormat(boost::wformat(L"Unknown WakeupCommand received: %1%") %
                                    static_cast<int>(command->GetCommandType()),
                                qxhelper::LogLevelInfo);
        return;
    }
    // The service relays the wake-up to the session's processes; parameters
    // it lacks go as empty ones, since the receivers expect all three.
    qxhelper::BCommand forward(qxinterprocessbase::Control_WakeUp, qxinterprocessbase::ControlCommandClass,
                               qxhelper::BCommandConstPtr());
    // A command that carries just parameter 2 is forwarded with 1 and 3 empty and 2 copied as
    // bytes, without looking at its content.
    for (std::uint8_t id = 1; id <= 3; ++id)
    {
        if (command->HasParam(id))
            forward.AddParamByteArray(id, command->GetParam(id));
        else
            forward.SetParamEmpty(id);
    }
    SendCommand(forward, qxinterprocessbase::RouterProcessType, {}, 0, false);
}

// Applies the log settings once the link is up, for connector types 1 and 3. Directory, size
// limit, pause and level are set before logging is switched on, so that the first lines already
// follow them.
void InterProcessShared::OnIPCInitialized()
{
    const auto connector = GetNetworkConnector();
    if (!connector || (connector->GetConnectorType() != 1 && connector->GetConnectorType() != 3))
        return;
    const std::shared_ptr<qxhelper::ISettings> settings = GetSettings();
    if (!settings)
        return;
    qxhelper::SetLogDirectory(settings->GetString(L"Log_Directory"));
    // The setting is in megabytes; negative values would wrap, so they go
    // as 0, which the logger ignores like any size below 1 MiB.
    const std::int32_t megabytes = settings->GetInt(L"MaxLogFileSize");
    // Widened to 64 bits before the shift, since 4096 megabytes would overflow 32 bits. 10 becomes
    // 10485760, and 4095 becomes 4293918720, which still fits.
    const std::uint64_t bytes = megabytes > 0 ? static_cast<std::uint64_t>(megabytes) << 20 : 0;
    // 4096 megabytes give 4294967296, one more than 32 bits can hold, and go as 0xFFFFFFFF; a
    // plain cast would turn them into 0.
    qxhelper::SetMaxLogFileSize(bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes));
    qxhelper::SetLoggingPaused(settings->GetBool(L"Logging_Is_Paused"));
    qxhelper::SetLogLevel(settings->GetInt(L"Log_Level"));
    qxhelper::SetLoggingEnabled(settings->GetBool(L"Logging"));
    settings->ConnectLogging();
}

void InterProcessShared::ShowMessage(const std::wstring& text, const std::wstring& caption)
{
    qxhelper::BCommand message(qxinterprocessbase::Control_ShowMessage, qxinterprocessbase::ControlCommandClass,
                               qxhelper::BCommandConstPtr());
    message.AddParamString(LinkWire::ParamMessageText, text);
    message.AddParamString(LinkWire::ParamMessageCaption, caption);
    SendCommand(message, qxinterprocessbase::MessageShowingProcessType, {}, 0, false);
}

void InterProcessShared::NotifySessionTerminated(const qxhelper::BCommandPtr& command, std::int32_t sessionId)
{
    if (!command)
        return;
    if (const std::shared_ptr<ISessionReceiver> receiver = FindSessionReceiver(sessionId))
    {
        const auto flag = command->GetParamValue<bool>(LinkWire::ParamTerminatedSessionFlag);
        // A missing flag counts as false. The receiver stays in the table afterwards; removing it
        // is left to UnregisterSessionReceiver.
        receiver->OnSessionTerminated(flag.first != 0 && flag.second);
    }
}

void InterProcessShared::SendFlagNotification(std::uint8_t id, bool value)
{
    qxhelper::BCommand notification(qxhelper::SettingsWire::TypeFlagNotification,
                                    qxinterprocessbase::ControlCommandClass, qxhelper::BCommandConstPtr());
    // The widths are part of the message: the number is sent as 32 bits although the id is a byte,
    // and the flag as one byte holding 1 or 0.
    notification.AddParamValue(qxhelper::SettingsWire::ParamFlagNumber, static_cast<std::uint32_t>(id));
    notification.AddParamValue(qxhelper::SettingsWire::ParamFlagValue, static_cast<std::uint8_t>(value ? 1 : 0));
    SendCommand(notification, qxinterprocessbase::RouterProcessType, {}, 0, false);
}

// KeepAliveConnectionObserver

std::shared_ptr<KeepAliveConnectionObserver> KeepAliveConnectionObserver::Create(
    const std::weak_ptr<qxhelper::ISettings>& settings)
{
    // Objects must be made this way: Subscribe uses weak_from_this, which is empty unless a
    // shared_ptr owns the object, and the handlers would then never reach it.
    return std::shared_ptr<KeepAliveConnectionObserver>(new KeepAliveConnectionObserver(settings));
}

KeepAliveConnectionObserver::KeepAliveConnectionObserver(const std::weak_ptr<qxhelper::ISettings>& settings)
    : m_settings(settings)
{
}

KeepAliveConnectionObserver::~KeepAliveConnectionObserver()
{
    m_loggedInSubscription.disconnect();
    m_clientIdSubscription.disconnect();
}

// Both settings must agree: logged in with a client id of 0 is still not connected. Settings that
// are gone count as not connected as well.
bool KeepAliveConnectionObserver::IsConnected() const
{
    const std::shared_ptr<qxhelper::ISettings> settings = m_settings.lock();
    return settings && settings->GetBool(L"Is_Logged_In") && settings->GetInt(L"ClientIdOfSession") > 0;
}

void KeepAliveConnectionObserver::Subscribe()
{
    const std::shared_ptr<qxhelper::ISettings> settings = m_settings.lock();
    // Both setters call this, so it must do nothing the second time; otherwise one change would be
    // handled twice.
    if (!settings || m_loggedInSubscription.connected() || m_clientIdSubscription.connected())
        return;
    // The handlers hold the observer weakly and keep it alive only while one
    // of them runs, so the observer may go away on any thread.
    const std::weak_ptr<KeepAliveConnectionObserver> self = weak_from_this();
    m_loggedInSubscription = settings->ConnectBoolChanged(
        L"Is_Logged_In",
        [self](const std::wstring&, bool)
        {
            if (const auto observer = self.lock())
                observer->OnChange();
        },
        false);
    m_clientIdSubscription = settings->ConnectIntChanged(
        L"ClientIdOfSession",
        [self](const std::wstring&, std::int32_t)
        {
            if (const auto observer = self.lock())
                observer->OnChange();
        },
        false);
}

// Returns true just when the state changed. Starting from a known disconnected state, a login with
// client id 0 changes nothing and returns false; when the id then becomes 5, the state turns to
// connected and the handler is called once for the two setting changes.
bool KeepAliveConnectionObserver::OnChange()
{
    if (m_settings.expired())
        return false;
    const bool connected = IsConnected();
    Handler handler;
    {
        qxhelper::MutexLock lock(m_mutex);
        // Counted before the comparison, so that even a repeat tells Reconcile that its reading
        // may be out of date.
        ++m_changes;
        if (m_stateKnown && m_lastState == connected)
            return false;
        m_lastState = connected;
        m_stateKnown = true;
        handler = connected ? TakeConnectedHandler() : m_disconnectedHandler;
    }
    // Called without the lock, so that a handler may set another handler from within the call.
    if (handler)
        handler();
    return true;
}

// Must be called with m_mutex held. Unless it was set with keep, the connected handler is used up
// here, after which SetConnectedHandler accepts a new one; the disconnected handler has no such
// limit and stays.
KeepAliveConnectionObserver::Handler KeepAliveConnectionObserver::TakeConnectedHandler()
{
    const Handler handler = m_connectedHandler;
    if (!m_keep)
        m_connectedHandler = nullptr;
    return handler;
}

// Returns 0 if the settings are gone or the handler is empty, 3 if a handler is already set, which
// then stays, 2 if the state was connected and the handler was called at once, and 1 if it is just
// stored. It is also 1 when the check finds a missed disconnect and calls the disconnected handler
// instead.
std::uint8_t KeepAliveConnectionObserver::SetConnectedHandler(const Handler& handler, bool keep)
{
    if (m_settings.expired() || !handler)
        return 0;
    // Subscribing comes first so that no change is lost: an earlier one shows in the state that
    // Reconcile reads, a later one reaches OnChange.
    Subscribe();
    std::uint64_t changes = 0;
    {
        qxhelper::MutexLock lock(m_mutex);
        if (m_connectedHandler)
            return 3;
        m_connectedHandler = handler;
        m_keep = keep;
        // Taken under the same lock that stores the handler, so a higher count later means that
        // OnChange ran with the new handler in place.
        changes = m_changes;
    }
    bool calledConnected = false;
    const Handler now = Reconcile(changes, true, calledConnected);
    if (!now)
        return 1;
    now();
    return calledConnected ? 2 : 1;
}

// Unlike the connected handler, this one is not called for a state that was already disconnected
// when it is set; it waits for the next change. So the result is 1 whether or not a missed change
// is made up for here.
std::uint8_t KeepAliveConnectionObserver::SetDisconnectedHandler(const Handler& handler)
{
    if (m_settings.expired() || !handler)
        return 0;
    Subscribe();
    std::uint64_t changes = 0;
    {
        qxhelper::MutexLock lock(m_mutex);
        if (m_disconnectedHandler)
            return 3;
        m_disconnectedHandler = handler;
        changes = m_changes;
    }
    bool calledConnected = false;
    if (const Handler now = Reconcile(changes, false, calledConnected))
        now();
    return 1;
}

KeepAliveConnectionObserver::Handler KeepAliveConnectionObserver::Reconcile(std::uint64_t changes, bool connectedAgain,
                                                                            bool& calledConnected)
{
    // The state is read outside the lock (the settings take their own). A
    // change handled meanwhile is newer than this reading, so it wins. A
    // change still to be handled may have read the settings but not yet taken
    // the lock: recording the state here without acting on it would make that
    // change a repeat and swallow it, so a state that differs from the known
    // one is acted on here and the late change then finds it handled.
    const bool connected = IsConnected();
    qxhelper::MutexLock lock(m_mutex);
    // If the count was 4 when the handler was stored and is 5 now, OnChange has already recorded
    // and acted on a state, and this reading is thrown away.
    if (m_changes != changes)
        return nullptr;
    const bool wasKnown = m_stateKnown;
    const bool same = wasKnown && m_lastState == connected;
    m_lastState = connected;
    m_stateKnown = true;
    // A newly set connected handler has not heard of a connection that is already known, so
    // connectedAgain calls it even without a change. For a new disconnected handler, a known
    // connection is no news and calls nothing.
    if (connected && (connectedAgain || !same))
    {
        calledConnected = true;
        return TakeConnectedHandler();
    }
    // Needs a known connected state before it; a first reading that says disconnected is recorded
    // without a call.
    if (!connected && wasKnown && !same)
        return m_disconnectedHandler;
    return nullptr;
}

// QuickAccessMsgBoxData

QuickAccessMsgBoxData::QuickAccessMsgBoxData(const qxhelper::BCommand& command)
{
    // A flag that is missing reads as false. The numbers and texts below are taken without asking
    // whether the parameter was there.
    const auto flag = [&](std::uint8_t id)
    {
        const auto value = command.GetParamValue<bool>(id);
        return value.first != 0 && value.second;
    };
    const auto number = [&](std::uint8_t id) { return command.GetParamValue<std::uint32_t>(id).second; };
    const auto text = [&](std::uint8_t id) { return command.GetParamString(id).second; };
    namespace Wire = QuickAccessRequestWire;
    m_firstFlag = flag(Wire::ParamFirstFlag);
    m_secondFlag = flag(Wire::ParamSecondFlag);
    m_rawText = command.GetParamByteString(Wire::ParamByteText).second;
    m_text3 = text(Wire::ParamTextParameter);
    m_text4 = text(Wire::ParamText);
    m_text5 = text(Wire::ParamCaption);
    m_text6 = text(Wire::ParamText6);
    m_number7 = number(Wire::ParamNumber7);
    m_number8 = number(Wire::ParamNumber8);
    m_number9 = number(Wire::ParamTextParameterNumber);
}

} // namespace qxshared

/*
 * Shares one announced feature among the components that want it. The first RegisterFeature for a
 * feature creates its signal and a random id and announces the feature under that id; later ones
 * just connect to the signal. Pushes arrive through HandleIPCResponse, which looks up the signal
 * and calls its slots without the lock. When a FeatureRegistration dies and leaves no slot,
 * UnregisterFeature removes the feature from both maps and withdraws it, while HandleIPCConnect
 * repeats the announcements under the same ids. Outgoing commands pass through the virtual
 * SendToConfigurationHandler, where InterProcessConfigurationHub adds process type and session id
 * and uses the link.
 */
#include "ipc/link/ConfigurationHub.h"

#include <utility>

#include <boost/format.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "foundation/ids/Uuid.h"
#include "foundation/logging/Log.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/link/LinkWire.h"

namespace qxconfiguration
{
namespace
{
namespace Wire = qxinterprocessbase::ConfigurationHubWire;

using qxhelper::BCommand;
using qxhelper::LogFormat;
using qxhelper::LogMessage;

// The index is the key, so a new name goes at the end and the reserved entries must stay to hold
// their places: Reserved9 sits at index 9, UserLanguage at 19.
const wchar_t* const KeyNames[] = {
    L"Invalid",
    L"MarrockID",
    L"QXEdition",
    L"VersionMajor",
    L"VersionMinor",
    L"VersionBuildnumber",
    L"VersionExtra",
    L"Country",
    L"ClientLanguage",
    L"Reserved9",
    L"SupportedFeatures1",
    L"SupportedFeatures2",
    L"OperatingSystem",
    L"Platform",
    L"BrowserMajorVersion",
    L"SessionMarrockID",
    L"AccountID",
    L"CompanyID",
    L"Reserved18",
    L"UserLanguage",
    L"Reserved20",
    L"NumberOfMonitoringSlots",
    L"Reserved22",
    L"NumberOfAntiMalwareSlots",
    L"HarnlowWizardFeatures",
    L"HarnlowWizardCommandHandlers",
    L"Environment",
    L"ClientIP",
    L"OEMID",
    L"NumberOfMonitoringInstallations",
    L"NumberOfMonitoringV1Installations",
};

BCommand NewHubCommand(std::uint32_t action)
{
    BCommand command(qxinterprocessbase::Control_ConfigurationHub, qxinterprocessbase::ControlCommandClass, nullptr);
    command.AddParamValue(Wire::ParamAction, action);
    return command;
}
} // namespace

std::wstring GetDecisionDataKeyName(std::uint32_t key)
{
    return key < sizeof(KeyNames) / sizeof(KeyNames[0]) ? KeyNames[key] : KeyNames[0];
}

// ---------------------------------------------------------------------------
// FeatureRegistration

FeatureRegistration::FeatureRegistration(boost::signals2::connection connection, std::function<void()> unregister)
    : m_connection(connection), m_unregister(std::move(unregister))
{
}

FeatureRegistration::~FeatureRegistration()
{
    // The slot goes first, so that the hub sees this registration gone when
    // it decides whether the feature has any left.
    m_connection.disconnect();
    if (m_unregister)
    {
        // An exception that left a destructor would end the program, so a failed withdrawal is
        // logged and goes no further.
        try
        {
            m_unregister();
        }
        catch (const std::exception& e)
        {
            qxhelper::LogException(L"FeatureRegistration: unregistering failed", e);
        }
    }
}

// ---------------------------------------------------------------------------
// ConfigurationHub

void ConfigurationHub::RegisterFeature(FeatureID feature, const RegistrationCallback& registrationCallback,
                                       const ValuesCallback& valuesCallback)
{
    // Refused before anything is stored: a half-made registration would
    // withdraw a feature that was never announced.
    if (!registrationCallback)
        throw std::bad_function_call();
    bool created = false;
    boost::uuids::uuid id = boost::uuids::nil_uuid();
    boost::signals2::connection connection;
    {
        // Creating the signal and connecting the slot share one lock. Between the two the signal
        // has no slots, and an UnregisterFeature running there would take it for abandoned and
        // erase it.
        qxhelper::MutexLock lock(m_mutex);
        auto found = m_featureSignals.find(feature);
        if (found == m_featureSignals.end())
        {
            found = m_featureSignals.emplace(feature, std::make_shared<FeatureSignal>()).first;
            id = qxhelper::GenerateRandomUuid();
            m_registrationIds[feature] = id;
            created = true;
        }
        connection = found->second->connect(valuesCallback, boost::signals2::at_back);
    }

    // Weak, so that a component holding its registration does not keep the hub alive. Once the hub
    // is gone, destroying the registration only disconnects the slot.
    std::weak_ptr<ConfigurationHub> weak = weak_from_this();
    auto registration = std::make_shared<FeatureRegistration>(connection, [weak, feature] {
        if (auto self = weak.lock())
            self->UnregisterFeature(feature);
    });
    // Runs without the lock, because the callback may drop an older registration, whose destructor
    // takes m_mutex through UnregisterFeature. The local pointer holds the new one until this
    // function returns, so a caller that keeps no copy loses it only after the announcement below.
    registrationCallback(registration);

    // Only the call that created the signal announces: three components joining a live feature
    // cause no further command. The slot is already connected, so a push that follows at once
    // finds it.
    if (created)
        AnnounceFeature(feature, id);
}

void ConfigurationHub::AnnounceFeature(FeatureID feature, const boost::uuids::uuid& id)
{
    BCommand command = NewHubCommand(ConfigurationAction_RegisterFeature);
    command.AddParamValue(Wire::ParamFirst, feature);
    command.AddParamUUID(Wire::ParamSecond, id);
    command.AddParamValue(qxhelper::BCmdParamRequestId, qxhelper::GenerateCommandId());
    // The answer is the only sign the handler took the registration; it
    // carries nothing to read.
    SendToConfigurationHandler(command, [feature](const BCommand&, qxclientbase::BCommandCallback::CallbackResult result) {
        HandleRegistrationResponse(result, feature);
    });
}

// Uses no hub state and takes no lock, which matters because it can run inside HandleIPCConnect,
// with m_mutex held, when the link is gone and the callback fires at once. After a time-out or
// failure the feature stays in both maps, so the next HandleIPCConnect announces it again.
void ConfigurationHub::HandleRegistrationResponse(qxclientbase::BCommandCallback::CallbackResult result,
                                                  FeatureID feature)
{
    if (result == qxclientbase::BCommandCallback::ResultAnswer)
        LogFormat(boost::wformat(L"ConfigurationHub::HandleRegistrationResponse(): feature %1% registered successfully") %
                      feature,
                  qxhelper::LogLevelVerbose);
    else
        LogFormat(boost::wformat(L"ConfigurationHub::HandleRegistrationResponse(): registering for feature %1% failed "
                                 L"with error %2%") %
                      feature % static_cast<std::int32_t>(result),
                  qxhelper::LogLevelError);
}

// Runs from the destructor of a registration, after its slot was disconnected, and acts only when
// no slot is left. With two components, the first to leave still finds one slot and changes
// nothing; the second finds none and withdraws the feature. If both disconnect before either gets
// the lock, the first one in erases the entry and the other finds nothing to do.
void ConfigurationHub::UnregisterFeature(FeatureID feature)
{
    bool taken = false;
    boost::uuids::uuid id = boost::uuids::nil_uuid();
    {
        qxhelper::MutexLock lock(m_mutex);
        auto found = m_featureSignals.find(feature);
        if (found != m_featureSignals.end() && found->second->num_slots() == 0)
        {
            m_featureSignals.erase(found);
            auto idFound = m_registrationIds.find(feature);
            if (idFound != m_registrationIds.end())
            {
                id = idFound->second;
                m_registrationIds.erase(idFound);
                taken = true;
            }
        }
    }
    if (!taken)
        return;
    // Sent after the lock is released, from the copied id. The parameters are the other way round
    // than in AnnounceFeature: id first, feature second.
    BCommand command = NewHubCommand(ConfigurationAction_UnregisterFeature);
    command.AddParamUUID(Wire::ParamFirst, id);
    command.AddParamValue(Wire::ParamSecond, feature);
    SendToConfigurationHandler(command, qxinterprocessbase::AnswerCallback());
}

void ConfigurationHub::HandleIPCConnect()
{
    LogMessage(L"ConfigurationHub::HandleIPCConnect(): renew feature registrations", qxhelper::LogLevelVerbose);
    // Held over the whole loop, so that no feature is added or removed while the map is walked.
    // AnnounceFeature gets the id as an argument and does not lock.
    qxhelper::MutexLock lock(m_mutex);
    for (const auto& entry : m_registrationIds)
        AnnounceFeature(entry.first, entry.second);
}

void ConfigurationHub::SetAnswerTimeoutSeconds(std::uint32_t seconds)
{
    // Zero would mean no time-out to SendCommand, and an unanswered announcement would stay
    // pending, so it becomes 1.
    m_answerTimeoutSeconds.store(seconds == 0 ? 1 : seconds);
}

boost::uuids::uuid ConfigurationHub::GetRegistrationId(FeatureID feature)
{
    qxhelper::MutexLock lock(m_mutex);
    auto found = m_registrationIds.find(feature);
    return found == m_registrationIds.end() ? boost::uuids::nil_uuid() : found->second;
}

void ConfigurationHub::HandleIPCResponse(const BCommand& command)
{
    // The first member has to be 4, the size of the std::uint32_t asked for, so a missing or
    // odd-sized action is turned away like a wrong one.
    const auto action = command.GetParamValue<std::uint32_t>(Wire::ParamAction);
    if (command.GetCommandClass() != qxinterprocessbase::ControlCommandClass ||
        command.GetCommandType() != qxinterprocessbase::Control_ConfigurationHub || action.first != 4 ||
        action.second != ConfigurationAction_FeatureValues)
    {
        LogFormat(boost::wformat(L"ConfigurationHub::HandleIPCResponse(): Unexpected command %1% or action type") %
                      command.GetClassAndTypeText(),
                  qxhelper::LogLevelWarning);
        return;
    }
    const auto feature = command.GetParamValue<std::uint32_t>(Wire::ParamFirst);
    // A copy of the pointer lets the slots run without the lock. A slot may drop its own
    // registration during the push: UnregisterFeature can then take m_mutex and erase the map
    // entry, while the signal lives on here until the call ends.
    std::shared_ptr<FeatureSignal> signal;
    {
        qxhelper::MutexLock lock(m_mutex);
        auto found = feature.first == 4 ? m_featureSignals.find(feature.second) : m_featureSignals.end();
        if (found != m_featureSignals.end())
            signal = found->second;
    }
    // A push can cross with the withdrawal of its feature, so an unknown feature is dropped
    // without a log line, as is a malformed feature id.
    if (!signal)
        return;
    // A malformed vector reads as no records (logged by the getter): the
    // components see an empty push rather than a part of one.
    const auto records = command.GetParamVectorOfByteArray(Wire::ParamSecond);
    (*signal)(records.second);
}

void ConfigurationHub::SetDecisionDataValueInternal(std::uint32_t sessionId,
                                                    const std::map<std::uint32_t, DecisionDataValue>& values)
{
    // Each value becomes a serialized record of its own, in ascending key order because the map is
    // sorted. An empty map still sends the command, with no records in it.
    std::vector<qxhelper::ByteArrayTuple> inner;
    for (const auto& entry : values)
    {
        BCommand record(Wire::TypeDecisionRecord);
        record.AddParamValue(Wire::ParamDecisionKey, entry.first);
        record.AddParamValue(Wire::ParamDecisionValueType, static_cast<std::uint32_t>(entry.second.type));
        const std::wstring name = GetDecisionDataKeyName(entry.first);
        switch (entry.second.type)
        {
        case DecisionDataValueType_UnsignedInteger:
            record.AddParamValue(Wire::ParamDecisionValue, entry.second.number);
            LogFormat(boost::wformat(L"ConfigurationHub::SetDecisionDataValueInternal(%1%): Setting %2% to %3%") %
                          sessionId % name % entry.second.number,
                      qxhelper::LogLevelVerbose);
            break;
        case DecisionDataValueType_Utf8String:
            record.AddParamByteStringOrEmpty(Wire::ParamDecisionValue, entry.second.text);
            LogFormat(boost::wformat(L"ConfigurationHub::SetDecisionDataValueInternal(%1%): Setting %2% to \"%3%\"") %
                          sessionId % name % qxstd::TryFromUtf8(entry.second.text, true),
                      qxhelper::LogLevelVerbose);
            break;
        default:
            LogFormat(boost::wformat(L"ConfigurationHub::SetDecisionDataValueInternal(%1%): Cannot set %2% because "
                                     L"type %3% is not supported") %
                          sessionId % name % entry.second.type,
                      qxhelper::LogLevelError);
            break;
        }
        inner.push_back(record.Serialize());
    }
    BCommand command = NewHubCommand(ConfigurationAction_SetDecisionData);
    command.AddParamVectorOfByteArray(Wire::ParamFirst, inner);
    command.AddParamValue(Wire::ParamSecond, sessionId);
    SendToConfigurationHandler(command, qxinterprocessbase::AnswerCallback());
}

// ---------------------------------------------------------------------------
// InterProcessConfigurationHub

std::shared_ptr<InterProcessConfigurationHub> InterProcessConfigurationHub::Create(
    std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc, std::uint32_t ownProcessType)
{
    // The constructor is protected, so std::make_shared cannot reach it. RegisterFeature relies on
    // the shared pointer: without one weak_from_this is empty and a registration could not
    // withdraw its feature.
    return std::shared_ptr<InterProcessConfigurationHub>(
        new InterProcessConfigurationHub(std::move(ipc), ownProcessType));
}

InterProcessConfigurationHub::InterProcessConfigurationHub(std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                                                           std::uint32_t ownProcessType)
    : m_ipc(std::move(ipc)), m_ownProcessType(ownProcessType)
{
}

void InterProcessConfigurationHub::SetDecisionDataValue(const std::map<std::uint32_t, DecisionDataValue>& values)
{
    std::uint32_t sessionId = 0;
    try
    {
        sessionId = static_cast<std::uint32_t>(qxhelper::GetOwnSessionId());
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"InterProcessConfigurationHub::SetDecisionDataValue(): Could not get own SessionID", e);
        return;
    }
    SetDecisionDataValueInternal(sessionId, values);
}

void InterProcessConfigurationHub::ClearDecisionDataValue(const std::vector<std::uint32_t>& keys)
{
    std::uint32_t sessionId = 0;
    try
    {
        sessionId = static_cast<std::uint32_t>(qxhelper::GetOwnSessionId());
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"InterProcessConfigurationHub::ClearDecisionDataValue(): Could not get own SessionID",
                               e);
        return;
    }
    BCommand command = NewHubCommand(ConfigurationAction_ClearDecisionData);
    // With no keys the first parameter is left out altogether, and the command still goes out with
    // the session id.
    if (!keys.empty())
    {
        qxhelper::ByteArrayTuple bytes = qxhelper::CreateByteArrayTuple(keys.size() * 4);
        std::uint8_t* out = std::get<1>(bytes).get();
        // Four bytes per key, lowest first, whatever the byte order of the machine: keys 7 and 258
        // become 07 00 00 00 02 01 00 00.
        for (std::size_t i = 0; i < keys.size(); ++i)
        {
            out[i * 4] = static_cast<std::uint8_t>(keys[i]);
            out[i * 4 + 1] = static_cast<std::uint8_t>(keys[i] >> 8);
            out[i * 4 + 2] = static_cast<std::uint8_t>(keys[i] >> 16);
            out[i * 4 + 3] = static_cast<std::uint8_t>(keys[i] >> 24);
        }
        command.AddParamByteArray(Wire::ParamFirst, bytes);
    }
    command.AddParamValue(Wire::ParamSecond, sessionId);
    SendToConfigurationHandler(command, qxinterprocessbase::AnswerCallback());
}

void InterProcessConfigurationHub::SendToConfigurationHandler(BCommand& command,
                                                             const qxinterprocessbase::AnswerCallback& callback)
{
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase> ipc = m_ipc.lock();
    if (!ipc)
    {
        LogFormat(boost::wformat(L"InterProcessConfigurationHub::SendToConfigurationHandler(): IPC not available, "
                                 L"could not send command: %1%") %
                      command.GetClassAndTypeText(),
                  qxhelper::LogLevelInfo);
        // Every answer callback gets its one outcome, also when nothing
        // could be sent.
        if (callback)
            callback(BCommand(), qxclientbase::BCommandCallback::ResultFailed);
        return;
    }
    try
    {
        command.AddParamValue(Wire::ParamProcessType, m_ownProcessType);
        command.AddParamValue(Wire::ParamSessionId, static_cast<std::uint32_t>(qxhelper::GetOwnSessionId()));
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"InterProcessConfigurationHub::SendToConfigurationHandler(): Could not get own "
                               L"SessionID",
                               e);
        if (callback)
            callback(BCommand(), qxclientbase::BCommandCallback::ResultFailed);
        return;
    }
    // From here on the link owes the callback its outcome. Without a callback the time-out is 0,
    // as there is no answer to wait for; the final false keeps the command from being refused
    // because the router is not connected.
    ipc->SendCommand(command, qxinterprocessbase::RouterProcessType, callback,
                     callback ? GetAnswerTimeoutSeconds() : 0, false);
}

} // namespace qxconfiguration

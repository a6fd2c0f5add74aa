/*
 * Registers the base properties with a PropertyHandler and passes most of the ISettings calls on
 * to it. The constructor builds the converter chain, registers the properties and then hooks up
 * the cached client ID and version, which later change signals keep up to date. Values sent by
 * other processes come in through ApplySettingsCommand and ReceivedSetPropertyContainer and end in
 * the same handler call as SetValue. ConnectLogging ties the logger to its settings, and
 * ConvertProperty asks the converters in turn to translate old property names.
 */
#include "settings/core/Settings.h"

#include <limits>

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"
#include "settings/core/SettingsConverter.h"
#include "settings/core/SettingsWire.h"

namespace qxhelper
{
namespace
{

// The fixed parameter type makes a plain literal land in the int32 alternative.
PropertyValue Int(std::int32_t value)
{
    return PropertyValue(value);
}

// Goes through std::wstring so that the value holds the string alternative; the pointer must not
// be null.
PropertyValue Text(const wchar_t* value)
{
    return PropertyValue(std::wstring(value));
}

// Length zero with a null array: an empty byte array that still holds the byte array alternative.
PropertyValue NoBytes()
{
    return PropertyValue(ByteArrayTuple(0, boost::shared_array<std::uint8_t>()));
}

// Uses the pointer form of boost::get, which gives null on a mismatch instead of throwing. A value
// of another type therefore reads as an empty vector, and callers cannot tell it from a vector
// that really is empty.
template <typename T>
std::vector<T> VectorOf(const PropertyValue& value)
{
    if (const std::vector<T>* held = boost::get<std::vector<T>>(&value.AsVariant()))
        return *held;
    return {};
}

// The logger takes bytes; the setting is in MiB.
std::uint32_t MebibytesToBytes(std::int32_t mebibytes)
{
    // Catches negative settings before the cast below would turn them into huge unsigned numbers.
    if (mebibytes <= 0)
        return 0;
    // Widened before the shift because 4096 MiB is 4294967296 bytes, one more than a uint32 can
    // hold. That and larger sizes become 4294967295, while 4095 still fits as 4293918720.
    const std::uint64_t bytes = static_cast<std::uint64_t>(mebibytes) << 20;
    return bytes > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(bytes);
}

} // namespace

Settings::Settings(const std::wstring& name, PropertyFlags settingsType,
                   const std::vector<std::shared_ptr<ISettingsConverter>>& converters, std::int32_t option)
    : m_handler(std::make_shared<PropertyHandler>(settingsType, option))
    , m_name(name)
{
    m_converters.push_back(std::make_shared<SettingsConverter>());
    m_converters.insert(m_converters.end(), converters.begin(), converters.end());
    // Has to come before the connections and refreshes below, which refer to ClientID and Version
    // by name.
    RegisterBaseProperties();

    // The connections live as long as the properties' signals.
    m_handler->ConnectIntChanged(L"ClientID", [this](const std::wstring&, std::int32_t) { RefreshClientID(); }, false);
    // The connection is made with callNow false, so the first value is fetched here. Connecting
    // first means that a change between the two steps still triggers a refresh.
    RefreshClientID();
    m_handler->ConnectStringChanged(L"Version", [this](const std::wstring&, std::wstring) { RefreshVersion(); },
                                    false);
    RefreshVersion();
}

Settings::~Settings() = default;

void Settings::RegisterBaseProperties()
{
    // The parentheses matter: the conditional operator binds more weakly than |, so without them
    // the OR would become the condition and the base bits would be lost.
    const PropertyFlags clientIdFlags =
        0x240000001ULL | (qxversion::IsFlavour2_3_5_6_10_11() ? F_NeverSaved | F_NeverLoaded : 0);
    // Other code here depends on these names: ClientID and Version feed the caches, ConnectLogging
    // repeats the logging names, and SettingsConverter renames an old property to Logging.
    // Changing a name means changing it there too.
    AddProperty(L"DeviceAuthenticationToken", NoBytes(), 0x20c000046dULL);
    AddProperty(L"RequestDeviceAuthenticationToken", true, 0x101000110dULL);
    AddProperty(L"ClientIC", Int(0), 0x24000060dULL);
    AddProperty(L"ClientID", Int(0), clientIdFlags);
    AddProperty(L"Gatewayname", Text(L""), 0x840001109ULL);
    AddProperty(L"KeepAliveServerName", Text(L""), 0x840001109ULL);
    AddProperty(L"LogLevelVerboseStarted", Text(L""), 0x840001709ULL);
    AddProperty(L"Logging", true, 0x1020005109ULL);
    AddProperty(L"Log_Level", Int(100), 0x240005109ULL);
    // Evaluated while the object is being constructed, so this default does not follow later
    // changes in what GetLogDirectory returns.
    AddProperty(L"Log_Directory", PropertyValue(GetLogDirectory()), 0x840004029ULL);
    AddProperty(L"Logging_Is_Paused", false, 0x1040004008ULL);
    AddProperty(L"MaxLogFileSize", Int(GetDefaultMaxLogFileSizeMB()), 0x240001129ULL);
    AddProperty(L"Version", Text(L""), 0x88000064dULL);
    AddProperty(L"PreviousVersion", Text(L""), 0x88000066dULL);
    AddProperty(L"Uses_CustomServer", false, 0x1040000008ULL);
    AddProperty(L"IPC_Port_Service", Int(5939), 0x24000400dULL);
    AddProperty(L"UseTestMasterKeys", false, 0x101000110dULL);
    AddProperty(L"Service_Installation_Status", Int(0), 0x240001709ULL);
    AddProperty(L"MIDVersion", Int(0), 0x240002601ULL);
    AddProperty(L"MIDBetaVersion", Int(0), 0x240001321ULL);
    AddProperty(L"MIDAttractionGUID", Text(L""), 0x840002605ULL);
    AddProperty(L"MIDAttractionGUIDBackup", Text(L""), 0x840001705ULL);
    AddProperty(L"MIDInitiativeGUID", Text(L""), 0x840002605ULL);
    AddProperty(L"MIDForceUpdate", Int(0), 0x240002205ULL);
    AddProperty(L"ProxyUsername", Text(L""), 0x84000190dULL);
    AddProperty(L"Proxy_Type", Int(0), 0x22000190dULL);
    AddProperty(L"Proxy_IP", Text(L""), 0x82000190dULL);
    AddProperty(L"CommunityKeepAliveAllowed", true, 0x1010000029ULL);
    AddProperty(L"DBusSystemBusAddress", Text(L"unix:path=/var/run/dbus/system_bus_socket"), 0x840000005ULL);
    AddProperty(L"SharedMemoryIPC", false, 0x1010005109ULL);
    AddProperty(L"SharedMemoryIPCFallback", true, 0x1010005109ULL);
    AddProperty(L"EnableIPv6DNSResolution", true, 0x1010001929ULL);
    AddProperty(L"CurlVerboseLogging", false, 0x1010000609ULL);
    AddProperty(L"EnabledProxyAuthMethods", Int(-1), 0x210001929ULL);
}

void Settings::RefreshClientID()
{
    // Reads the handler before taking the lock, so that no handler call runs while m_clientIDLock
    // is held. The signal's argument is ignored in favour of the value the handler holds at this
    // moment.
    const std::int32_t value = m_handler->GetInt(L"ClientID");
    MutexLock guard(m_clientIDLock);
    m_clientID = value;
}

void Settings::RefreshVersion()
{
    std::wstring value = m_handler->GetString(L"Version");
    // Only the move into the cache happens under the lock; the string was fetched before it.
    MutexLock guard(m_versionLock);
    m_version = std::move(value);
}

void Settings::AddProperty(const std::wstring& key, const PropertyValue& defaultValue, PropertyFlags descriptor)
{
    m_handler->AddProperty(key, defaultValue, descriptor);
}

bool Settings::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, PropertyFlags mask)
{
    // Set before the load and left set whatever the handler returns, so IsLoaded tells that a load
    // was started, not that it succeeded.
    m_loaded = true;
    return m_handler->LoadFromStorage(storage, mask);
}

void Settings::SetStorage(const std::shared_ptr<StorageInterface>& storage)
{
    m_handler->SetStorage(storage);
}

void Settings::SetValueInStorage(const std::wstring& key, const PropertyValue& value, std::uint8_t flag,
                                 PropertyFlags settingsType, const std::shared_ptr<StorageInterface>& storage,
                                 PropertyChangedBy changedBy)
{
    // The handler takes the storage ahead of the settings type, and the flag byte shrinks to a
    // bool: 1 and 255 both mean true.
    m_handler->SetPropertyValueInStorage(key, value, storage, settingsType, flag != 0, changedBy);
}

Settings::Connection Settings::ConnectModifySet(const std::wstring& key, const ModifySetHandler& handler)
{
    return m_handler->ConnectModifySet(key, handler);
}

Settings::Connection Settings::ConnectValueChanged(const std::wstring& key, const ValueHandler& handler,
                                                   bool callNow)
{
    return m_handler->ConnectValueChanged(key, handler, callNow);
}

Settings::Connection Settings::ConnectIntChanged(const std::wstring& key, const IntHandler& handler, bool callNow)
{
    return m_handler->ConnectIntChanged(key, handler, callNow);
}

Settings::Connection Settings::ConnectBoolChanged(const std::wstring& key, const BoolHandler& handler, bool callNow)
{
    return m_handler->ConnectBoolChanged(key, handler, callNow);
}

Settings::Connection Settings::ConnectStringChanged(const std::wstring& key, const StringHandler& handler,
                                                    bool callNow)
{
    return m_handler->ConnectStringChanged(key, handler, callNow);
}

Settings::Connection Settings::ConnectEnforcedChanged(const std::wstring& key, const BoolHandler& handler,
                                                      bool callNow)
{
    return m_handler->ConnectEnforcedChanged(key, handler, callNow);
}

void Settings::ApplySettingsCommand(const BCommand& command)
{
    const std::wstring name = command.GetParamString(SettingsWire::ParamName).second;
    // An empty name is dropped without a log entry, unlike the failures below, which have a name
    // to report.
    if (name.empty())
        return;
    // The value comes from another process: a malformed or mistyped one is
    // dropped here rather than thrown through the IPC handler.
    if (!command.HasParam(SettingsWire::ParamValue) || !command.HasParam(SettingsWire::ParamValueDescriptor))
    {
        LogFormat(boost::wformat(L"Settings::ApplySettingsCommand: no value for '%1%'") % name, LogLevelError);
        return;
    }
    PropertyValue value;
    try
    {
        // Decoding takes both the value and its descriptor, which is why the presence of both was
        // checked above.
        value = command.GetParamAny(SettingsWire::ParamValue, SettingsWire::ParamValueDescriptor).second;
    }
    catch (const qxstd::CException& e)
    {
        LogException(boost::wformat(L"Settings::ApplySettingsCommand: value of '%1%'") % name, e);
        return;
    }
    // Reached only with a decoded value. The change is marked ChangedByLogic, as it is for values
    // from ReceivedSetPropertyContainer.
    m_handler->SetPropertyValue(name, value, false, ChangedByLogic);
}

void Settings::ConnectLogging()
{
    // All five connections pass callNow as false, so connecting does not push the current values
    // to the logger; it learns of a setting at its next change. Each handler reads the value again
    // from m_handler instead of using the signal's argument.
    m_handler->ConnectBoolChanged(
        L"Logging", [this](const std::wstring&, bool) { SetLoggingEnabled(m_handler->GetBool(L"Logging")); }, false);
    m_handler->ConnectIntChanged(
        L"Log_Level", [this](const std::wstring&, std::int32_t) { SetLogLevel(m_handler->GetInt(L"Log_Level")); },
        false);
    m_handler->ConnectStringChanged(
        L"Log_Directory",
        [this](const std::wstring&, std::wstring) { SetLogDirectory(m_handler->GetString(L"Log_Directory")); }, false);
    m_handler->ConnectBoolChanged(
        L"Logging_Is_Paused",
        [this](const std::wstring&, bool) { SetLoggingPaused(m_handler->GetBool(L"Logging_Is_Paused")); }, false);
    m_handler->ConnectIntChanged(
        L"MaxLogFileSize",
        [this](const std::wstring&, std::int32_t) {
            // A setting of 10 reaches the logger as 10485760.
            SetMaxLogFileSize(MebibytesToBytes(m_handler->GetInt(L"MaxLogFileSize")));
        },
        false);
}

PropertyValue Settings::GetDefaultValue(const std::wstring& key)
{
    return m_handler->GetDefaultValue(key);
}

PropertyFlags Settings::GetPropertyFlags(const std::wstring& key)
{
    return m_handler->GetPropertyFlags(key);
}

PropertyValue Settings::GetValue(const std::wstring& key)
{
    return m_handler->GetValue(key);
}

std::wstring Settings::GetString(const std::wstring& key)
{
    return m_handler->GetString(key);
}

std::int32_t Settings::GetInt(const std::wstring& key)
{
    return m_handler->GetInt(key);
}

std::int64_t Settings::GetInt64(const std::wstring& key)
{
    return m_handler->GetInt64(key);
}

double Settings::GetDouble(const std::wstring& key)
{
    return m_handler->GetDouble(key);
}

bool Settings::GetBool(const std::wstring& key)
{
    return m_handler->GetBool(key);
}

ByteArrayTuple Settings::GetByteArrayPtrTuple(const std::wstring& key)
{
    return m_handler->GetByteArrayPtrTuple(key);
}

std::vector<std::int32_t> Settings::GetIntVector(const std::wstring& key)
{
    // The scalar getters leave type handling to the handler, but the vector getters fetch the
    // whole variant and unpack it with VectorOf, so a wrong type gives an empty vector here.
    return VectorOf<std::int32_t>(m_handler->GetValue(key));
}

std::vector<std::int64_t> Settings::GetInt64Vector(const std::wstring& key)
{
    return VectorOf<std::int64_t>(m_handler->GetValue(key));
}

std::vector<std::wstring> Settings::GetStringVector(const std::wstring& key)
{
    return VectorOf<std::wstring>(m_handler->GetValue(key));
}

std::vector<bool> Settings::GetBoolVector(const std::wstring& key)
{
    return VectorOf<bool>(m_handler->GetValue(key));
}

std::vector<ByteArrayTuple> Settings::GetByteArrayVector(const std::wstring& key)
{
    return VectorOf<ByteArrayTuple>(m_handler->GetValue(key));
}

bool Settings::IsPropertyRegistered(const std::wstring& key)
{
    return m_handler->IsPropertyRegistered(key);
}

bool Settings::IsEnforced(const std::wstring& key)
{
    return m_handler->IsEnforced(key);
}

void Settings::ForEachProperty(const PropertyVisitor& visitor, bool lockEach)
{
    m_handler->ForEachProperty(visitor, lockEach);
}

std::wstring Settings::GetSettingsTypeName()
{
    return m_handler->GetSettingsTypeName();
}

std::int32_t Settings::GetClientID()
{
    // Answers from the cached copy without asking the handler, so the result is as recent as the
    // last RefreshClientID.
    MutexLock guard(m_clientIDLock);
    return m_clientID;
}

std::wstring Settings::GetVersion()
{
    MutexLock guard(m_versionLock);
    // The returned copy is made before the guard lets go, so a concurrent RefreshVersion cannot
    // change the string while it is being copied.
    return m_version;
}

std::string Settings::GetNonDefaultDomainName()
{
    return m_handler->GetNonDefaultDomainName();
}

bool Settings::HasEnforcedDomains()
{
    return m_handler->HasEnforcedDomains();
}

void Settings::SetValue(const std::wstring& key, const PropertyValue& value, std::uint8_t flag,
                        PropertyChangedBy changedBy)
{
    m_handler->SetPropertyValue(key, value, flag != 0, changedBy);
}

void Settings::ReceivedSetPropertyContainer(const SettingsIPCContainer& container)
{
    // Walks a private copy because setting a value can run change handlers, and these might alter
    // the caller's container during the loop.
    const SettingsIPCContainer copy = container;
    for (const auto& [key, entry] : copy.properties)
    {
        // Equal values are skipped, so a container that repeats the current state sets nothing.
        // Comparing and setting are two separate handler calls, not one atomic step.
        if (entry.value != m_handler->GetValue(key))
            m_handler->SetPropertyValue(key, entry.value, false, ChangedByLogic);
    }
}

std::vector<ConvertedProperty> Settings::ConvertProperty(const std::wstring& key, const PropertyValue& value,
                                                         std::uint8_t flag)
{
    for (const auto& converter : m_converters)
    {
        // The first non-empty answer ends the search and later converters are not asked. With the
        // built-in converter in front, EnableLogging comes back as one property named Logging,
        // whatever the others would say.
        std::vector<ConvertedProperty> result = converter->Convert(key, value, flag);
        if (!result.empty())
            return result;
    }
    // Empty means that no converter answered for the name. A converter therefore cannot return an
    // empty list to say that a property should be dropped.
    return {};
}

std::vector<ConvertedProperty> Settings::ConvertProperty(const std::wstring& key, const PropertyValue& value,
                                                         std::uint8_t flag, const boost::any& extra)
{
    for (const auto& converter : m_converters)
    {
        // Follows the same first-answer rule, with extra handed to each converter that is asked.
        std::vector<ConvertedProperty> result = converter->Convert(key, value, flag, extra);
        if (!result.empty())
            return result;
    }
    return {};
}

std::vector<ConvertedProperty> Settings::Convert(const std::wstring& oldName, const PropertyValue& value,
                                                 std::uint8_t flag)
{
    // Lets a Settings object stand in another object's converter chain and answer there with the
    // whole of its own chain.
    return ConvertProperty(oldName, value, flag);
}

std::vector<ConvertedProperty> Settings::Convert(const std::wstring& oldName, const PropertyValue& value,
                                                 std::uint8_t flag, const boost::any& extra)
{
    return ConvertProperty(oldName, value, flag, extra);
}

} // namespace qxhelper

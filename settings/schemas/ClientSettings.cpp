/*
 * Implements the client layer over the base settings. Construction puts the client converter ahead
 * of the extra ones, registers the client properties and hooks the setter of the message box
 * timeout, so that a change to it passes through the clamp. The rest answers questions from
 * several sources: the port of the device service, the password placeholder and the server
 * environment.
 */
#include "settings/schemas/ClientSettings.h"

#include <map>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/system/HostName.h"
#include "foundation/system/RuntimeInfo.h"
#include "settings/schemas/ClientSettingsConverter.h"
#include "settings/storage/CStorageTextfile.h"

namespace qxclientbase
{
namespace
{

std::vector<std::shared_ptr<qxhelper::ISettingsConverter>> ClientConverters(
    const std::vector<std::shared_ptr<qxhelper::ISettingsConverter>>& extraConverters)
{
    std::vector<std::shared_ptr<qxhelper::ISettingsConverter>> converters;
    // Goes in first because the order of this vector is the order in which the base class receives
    // the converters.
    converters.push_back(std::make_shared<ClientSettingsConverter>());
    converters.insert(converters.end(), extraConverters.begin(), extraConverters.end());
    return converters;
}

} // namespace

ClientSettings::ClientSettings(const std::wstring& name, qxhelper::PropertyFlags settingsType,
                               const std::vector<std::shared_ptr<qxhelper::ISettingsConverter>>& extraConverters,
                               std::int32_t option)
    : Settings(name, settingsType, ClientConverters(extraConverters), option)
{
    RegisterClientProperties();
    // The connection lives as long as the object; the handler's owner is
    // this object, so no tracking is needed.
    ConnectModifySet(L"MsgBoxDefaultTimeout", [this](const std::wstring& key, const qxhelper::PropertyValue& value,
                                                     const Continuation& setter) {
        return ModifySetFun_MsgBoxDefaultTimeout(key, value, setter);
    });
}

ClientSettings::~ClientSettings() = default;

std::uint16_t ClientSettings::GetIpcPortService(std::uint32_t)
{
    if (const std::shared_ptr<qxhelper::RuntimeInfo> runtime = qxhelper::GetRuntimeInfo())
    {
        // Port 0 means that the runtime information has no port; like a null runtime it leads on
        // to the machine settings file.
        if (runtime->GetIpcPort() != 0)
            return runtime->GetIpcPort();
    }

    qxhelper::CStorageTextfile machineFile(1, true, L"");
    const std::optional<std::int32_t> stored = machineFile.LoadScalarInt32(L"IPC_Port_Service");
    if (stored)
    {
        // The range test must come before the cast: 70000 cast to 16 bits would become 4464, a
        // valid but wrong port.
        if (IsUsablePort(*stored))
            return static_cast<std::uint16_t>(*stored);
        // A value that does not fit a port would connect somewhere else.
        if (qxhelper::GetLogLevel() <= 300)
            qxhelper::LogFormat(boost::wformat(L"ClientSettings::GetIpcPortService: IPC_Port_Service %1% in the "
                                               L"machine settings is no port, ignored") %
                                    *stored,
                                300);
    }

    // Last source: this object's own value, held to the same range. If it is 0 or 70000, for
    // instance, the fixed port 5939 is used.
    const std::int32_t current = GetInt(L"IPC_Port_Service");
    return IsUsablePort(current) ? static_cast<std::uint16_t>(current) : static_cast<std::uint16_t>(5939);
}

bool ClientSettings::UseSharedMemoryIPC(std::uint32_t) const { return false; }

bool ClientSettings::UseSharedMemoryIPCFallback(std::uint32_t) const { return false; }

bool ClientSettings::ModifySetFun_MsgBoxDefaultTimeout(const std::wstring& key, const qxhelper::PropertyValue& value,
                                                       const qxhelper::ISettings::Continuation& setter)
{
    std::int32_t seconds = 0;
    try
    {
        // boost::get throws unless the variant holds exactly an int32; no other number type is
        // converted.
        seconds = boost::get<std::int32_t>(value.AsVariant());
    }
    catch (const boost::bad_get& e)
    {
        if (qxhelper::GetLogLevel() <= 300)
            qxhelper::LogException(L"ClientSettings::ModifySetFun_MsgBoxDefaultTimeout", e);
        // The setter has not been called at this point, so a value of the wrong type changes
        // nothing.
        return false;
    }
    // Clamps to 10..300: 500 becomes 300, 3 becomes 10 and 60 stays.
    if (seconds > 300)
        seconds = 300;
    if (seconds < 10)
        seconds = 10;
    setter(key, seconds);
    return false;
}

const std::wstring& GetPasswordPlaceholder()
{
    // A function-local static, so the returned reference stays valid after the call.
    static const std::wstring placeholder(L"**********");
    return placeholder;
}

std::int32_t GetServerEnvironmentId(qxhelper::ISettings& settings, const std::wstring& host)
{
    if (host.empty() || !settings.GetBool(L"Uses_CustomServer"))
        return 0;
    static const std::map<std::wstring, std::int32_t> environments;
    // The host is normalized before the lookup, so keys of the table have to be in normalized
    // form.
    const auto found = environments.find(qxhelper::NormalizeHostText(host));
    return found == environments.end() ? 0 : found->second;
}

} // namespace qxclientbase

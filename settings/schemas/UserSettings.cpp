#include "settings/schemas/UserSettings.h"

#include <boost/make_shared.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/version/Flavour.h"
#include "settings/core/SettingsWire.h"
#include "settings/schemas/FlagNotificationSender.h"
#include "settings/schemas/UserSettingsConverter.h"
#include "settings/storage/CStorageTextfile.h"

using qxhelper::PropertyFlags;
using qxhelper::PropertyValue;

namespace qxshared
{
namespace
{

qxhelper::BCommandPtr MakeSettingCommand(const std::wstring& key, const PropertyValue& value,
                                         const PropertyValue* previous)
{
    return boost::make_shared<qxhelper::BCommand>(qxhelper::SettingsWire::MakeSettingChange(key, value, previous));
}

} // namespace

UserSettings::UserSettings(const std::wstring& name)
    : ClientSettings(name, 2, {std::make_shared<UserSettingsConverter>()}, 0)
{
    RegisterUserProperties();
}

UserSettings::~UserSettings() = default;

void UserSettings::OnClientTabsChanged(const std::wstring&, bool)
{
    // The signal passes the value from before the change; read the new one.
    const bool tabs = GetBool(L"ClientTabs");
    if (const std::shared_ptr<IFlagNotificationSender> sender = GetFlagNotificationSender())
        sender->SendFlagNotification(qxhelper::SettingsWire::FlagClientTabs, tabs);
}

void UserSettings::SetValue(const std::wstring& key, const PropertyValue& value, std::uint8_t flag,
                            qxhelper::PropertyChangedBy changedBy)
{
    const PropertyFlags descriptor = GetPropertyFlags(key);
    const PropertyValue previous = GetValue(key);
    const std::shared_ptr<IFlagNotificationSender> ipc = GetFlagNotificationSender();

    const bool serviceMachineSetting =
        (descriptor & qxhelper::F_MachineScope) != 0 && (descriptor & qxhelper::F_ServiceOwned) != 0;
    if (ipc && ipc->GetOwnProcessType() == qxhelper::CommandWire::MachineSettingsWriterProcessType &&
        serviceMachineSetting)
    {
        const auto machineFile = std::make_shared<qxhelper::CStorageTextfile>(1, false, L"");
        SetValueInStorage(key, value, flag, qxhelper::SettingsTypeMachine, machineFile, changedBy);
    }
    else
    {
        ClientSettings::SetValue(key, value, flag, changedBy);
    }
    const PropertyValue current = GetValue(key);

    if (!ipc)
        return;
    // The device service, the one peer that owns the settings files.
    std::uint32_t destination = qxhelper::CommandWire::RouterProcessType;
    if ((descriptor & qxhelper::F_ServiceOwned) == 0)
    {
        destination = ipc->GetBroadcastDestinations(true);
        if (destination == 0)
            return;
    }
    if ((descriptor & (qxhelper::F_NotAnnounced | qxhelper::F_NotAnnouncedToo)) != 0)
        return;
    // Sent even when nothing changed or the store was refused: the peer then
    // learns the value this process actually holds.
    ipc->SendSettingsCommand(MakeSettingCommand(key, current, &previous), destination);
}

bool UserSettings::InitFromFiles()
{
    bool result = false;
    const auto machineFile = std::make_shared<qxhelper::CStorageTextfile>(1, true, L"");
    if (machineFile->IsWritable())
        result = LoadFromStorage(machineFile, qxhelper::F_SkippedByToolLoad);

    // Run as root (the tool on the device), the user file is never read nor
    // attached: the clear-text user settings in it are none of this
    // process's business, and nothing here writes them.
    if (!qxhelper::IsRunningAsSystemService())
    {
        if (!GetBool(L"Security_Adminrights"))
        {
            const auto userFile = std::make_shared<qxhelper::CStorageTextfile>(2, true, L"");
            result = LoadFromStorage(userFile, 0);
        }
        if (!qxversion::IsFlavour5())
        {
            const auto writableUserFile = std::make_shared<qxhelper::CStorageTextfile>(2, false, L"");
            writableUserFile->TouchProperty(L"Temp");
            SetStorage(writableUserFile);
        }
    }

    // Through the override, so that a peer already on the link would hear of
    // it; "Version" is service-owned and marked not to be announced.
    SetValue(L"Version", PropertyValue(GetName()), 0, qxhelper::ChangedByUser);
    return result;
}

boost::signals2::connection UserSettings::ConnectReported(const ReportHandler& handler)
{
    return m_reported.connect(handler);
}

void UserSettings::NotifyReported(const std::wstring& key, const PropertyValue& reported) { m_reported(key, reported); }

void UserSettings::SendAllUserSettings()
{
    const std::shared_ptr<IFlagNotificationSender> ipc = GetFlagNotificationSender();
    if (!ipc)
        return;
    // Service-owned and unannounced settings never go back to the service.
    const PropertyFlags notSent = qxhelper::F_NotAnnounced | qxhelper::F_ServiceOwned | qxhelper::F_NotAnnouncedToo;
    ForEachProperty(
        [&](const std::wstring& key, PropertyFlags descriptor, const PropertyValue& value) {
            if (qxhelper::GetTypeWord(descriptor) == 0 || (descriptor & notSent) != 0)
                return;
            ipc->SendSettingsCommand(MakeSettingCommand(key, value, nullptr), ipc->GetBroadcastDestinations(true));
        },
        true);
}

} // namespace qxshared

#include "settings/schemas/UserSettings.h"

#include "settings/schemas/FlagNotificationSender.h"
#include "settings/schemas/UserSettingsConverter.h"

namespace qxshared
{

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
        sender->SendFlagNotification(ClientTabsSettingNumber, tabs);
}

void UserSettings::SendAllUserSettings()
{
}

} // namespace qxshared

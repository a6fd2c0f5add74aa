/*
 * Takes setting commands from the device service into the local user settings. A received value
 * must first decode and then fit the setting's type; only then is it compared with the local one.
 * After that it is applied, left alone because it is equal, or, for a password, turned down in
 * favour of the local value. Only that last case returns true.
 */
#include "settings/schemas/UserSettingsGUI.h"

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "settings/core/PropertyStorage.h"
#include "settings/core/SettingsWire.h"

using qxhelper::PropertyValue;

namespace qxgui
{
namespace
{

// The settings for which a local value can win over the service's; the match is exact and
// case-sensitive.
bool IsPasswordKey(const std::wstring& name)
{
    return name == L"CLMPasswordData" || name == L"CLMPasswordId" || name == L"CBWPassword";
}

} // namespace

UserSettingsGUI::UserSettingsGUI(const std::wstring& name) : UserSettings(name) {}

UserSettingsGUI::~UserSettingsGUI() = default;

std::shared_ptr<UserSettingsGUI> UserSettingsGUI::Create(const std::wstring& name)
{
    auto settings = std::make_shared<UserSettingsGUI>(name);
    settings->InitFromFiles();
    return settings;
}

bool UserSettingsGUI::HandleReceivedSetting(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return false;
    const std::wstring name = command->GetParamString(qxhelper::SettingsWire::ParamName).second;
    PropertyValue received;
    try
    {
        received =
            command->GetParamAny(qxhelper::SettingsWire::ParamValue, qxhelper::SettingsWire::ParamValueDescriptor)
                .second;
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(boost::wformat(L"UserSettingsGUI::HandleReceivedSetting: value of '%1%' dropped") % name,
                               e);
        // Leaving here also skips NotifyReported, as the type check below does: a dropped value is
        // neither applied nor reported.
        return false;
    }
    // The service's value must have the setting's own type: stored under
    // another one it would read as zero through every typed getter.
    if (!qxhelper::Detail::MatchesDescriptor(received, GetPropertyFlags(name)))
    {
        qxhelper::LogFormat(boost::wformat(L"UserSettingsGUI::HandleReceivedSetting: value of the wrong type for "
                                           L"'%1%' dropped") %
                                name,
                            qxhelper::LogLevelError);
        return false;
    }

    // Read before anything is applied, since both branches compare against the value held until
    // now. With local A, default D and received B, a password keeps A and returns true, while
    // another setting takes B.
    const PropertyValue current = GetValue(name);
    bool sendBack = false;
    if (IsPasswordKey(name))
    {
        // A password set here wins over a different one from the service;
        // one still at its default takes the service's.
        if (received != current && current != GetDefaultValue(name))
            sendBack = true;
        else
            ApplySettingsCommand(*command);
    }
    else if (received != current)
    {
        ApplySettingsCommand(*command);
    }
    // Runs for equal and turned-down values too, so it passes on what the service sent, not what
    // is now stored here.
    NotifyReported(name, received);
    return sendBack;
}

} // namespace qxgui

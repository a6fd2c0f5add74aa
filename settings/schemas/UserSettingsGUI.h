#pragma once

#include <memory>
#include <string>

#include "settings/schemas/UserSettings.h"

namespace qxgui
{

// The configuration tool's one settings object: the user settings schema
// with the handling of setting commands that the device service sends.
class UserSettingsGUI : public qxshared::UserSettings
{
public:
    // The name is the program's full version text; it ends up in "Version".
    explicit UserSettingsGUI(const std::wstring& name);
    ~UserSettingsGUI() override;

    // Builds the object and loads the settings files (a failed load leaves
    // the defaults and is not reported here).
    static std::shared_ptr<UserSettingsGUI> Create(const std::wstring& name);

    // A password held here with a non-default value is not overwritten by a
    // different one from the service: true then, so that the IPC side sends
    // the local value back. Values whose type does not fit the setting are
    // dropped with a log line. Never throws on malformed peer data.
    bool HandleReceivedSetting(const qxhelper::BCommandPtr& command) override;
};

} // namespace qxgui

#pragma once

#include <cstdint>
#include <string>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/CommandWire.h"
#include "foundation/properties/PropertyValue.h"

// The settings on the link: Control commands (class 1) that carry one setting
// between the tool and the device service, in both directions, and the
// numbered flag settings the service keeps apart.
namespace qxhelper
{
namespace SettingsWire
{

// Type 3: one setting by name.
constexpr std::uint8_t TypeSettingChange = 3;
constexpr std::uint8_t ParamName = 1;
constexpr std::uint8_t ParamValue = 2;
// Only with the announcement of a local change: the value it replaced.
constexpr std::uint8_t ParamPreviousValue = 4;
constexpr std::uint8_t ParamValueDescriptor = 5;
constexpr std::uint8_t ParamPreviousValueDescriptor = 6;

// Type 23: a numbered flag setting.
constexpr std::uint8_t TypeFlagNotification = 23;
constexpr std::uint8_t ParamFlagNumber = 1;
constexpr std::uint8_t ParamFlagValue = 4;
// The flags this program reports: a successful login, and the setting
// "ClientTabs".
constexpr std::uint8_t FlagLogin = 17;
constexpr std::uint8_t FlagClientTabs = 119;

// The setting-change command; the previous value goes only with the
// announcement of a local change.
BCommand MakeSettingChange(const std::wstring& name, const PropertyValue& value,
                           const PropertyValue* previous = nullptr);

} // namespace SettingsWire
} // namespace qxhelper

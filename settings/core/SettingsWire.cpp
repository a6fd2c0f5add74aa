/*
 * Builds the command that carries one setting: its name, its value with a descriptor, and, if
 * previous is not null, the replaced value with a descriptor of its own.
 */
#include "settings/core/SettingsWire.h"

namespace qxhelper
{
namespace SettingsWire
{

BCommand MakeSettingChange(const std::wstring& name, const PropertyValue& value, const PropertyValue* previous)
{
    BCommand command(TypeSettingChange, CommandWire::ControlClass, nullptr);
    command.AddParamString(ParamName, name);
    command.AddParamAny(ParamValue, value, ParamValueDescriptor);
    if (previous != nullptr)
        command.AddParamAny(ParamPreviousValue, *previous, ParamPreviousValueDescriptor);
    return command;
}

} // namespace SettingsWire
} // namespace qxhelper

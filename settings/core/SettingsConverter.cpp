/*
 * Seeds the rename table so that EnableLogging converts to Logging.
 */
#include "settings/core/SettingsConverter.h"

namespace qxhelper
{

SettingsConverter::SettingsConverter()
{
    AddRenamedProperty("EnableLogging", L"Logging");
}

} // namespace qxhelper

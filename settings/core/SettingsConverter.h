#pragma once

#include "settings/core/SettingsConverterBase.h"

namespace qxhelper
{

// The renames every settings object knows; first in every converter chain.
class SettingsConverter : public SettingsConverterBase
{
public:
    SettingsConverter();
};

} // namespace qxhelper

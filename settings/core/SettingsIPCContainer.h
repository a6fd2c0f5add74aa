#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/properties/PropertyValue.h"

namespace qxhelper
{

// A batch of settings received from the device service, keyed by name.
struct SettingsIPCContainer
{
    struct Entry
    {
        PropertyValue value;
        std::uint8_t flag = 0;
    };
    std::map<std::wstring, Entry> properties;
};

} // namespace qxhelper

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "foundation/properties/PropertyValue.h"

namespace qxhelper
{

// One property that replaces a property stored under an old name or form.
struct ConvertedProperty
{
    std::wstring name;
    PropertyValue value;
    std::uint8_t flag = 0; // travels unchanged from the converted property
};

// Maps a property as stored under an old name to the properties that replace
// it; an empty result means the converter does not handle the name.
class ISettingsConverter
{
public:
    virtual ~ISettingsConverter() = default;

    virtual std::vector<ConvertedProperty> Convert(const std::wstring& oldName, const PropertyValue& value,
                                                   std::uint8_t flag) = 0;
    // The extra argument is for converters that need context; none here does.
    virtual std::vector<ConvertedProperty> Convert(const std::wstring& oldName, const PropertyValue& value,
                                                   std::uint8_t flag, const boost::any& extra) = 0;
};

} // namespace qxhelper

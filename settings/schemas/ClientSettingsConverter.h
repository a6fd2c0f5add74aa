#pragma once

#include "settings/core/SettingsConverterBase.h"

namespace qxclientbase
{

// Turns administrator policies of the client (the policy vocabulary) into
// settings of the client schema. Most names are plain renames; a few carry a
// mode number or a small JSON document and expand into several settings.
class ClientSettingsConverter : public qxhelper::SettingsConverterBase
{
public:
    ClientSettingsConverter();

    using qxhelper::SettingsConverterBase::Convert;
    // A mode policy given something other than an i32, or a JSON policy given
    // something other than a wide string, raises boost::bad_get.
    std::vector<qxhelper::ConvertedProperty> Convert(const std::wstring& name, const qxhelper::PropertyValue& value,
                                                     std::uint8_t flag) override;

    std::vector<qxhelper::ConvertedProperty> ParseIncomingRCAccessControls(const std::wstring& text,
                                                                           std::uint8_t flag) const;
};

} // namespace qxclientbase

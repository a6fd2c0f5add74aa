#pragma once

#include "settings/core/SettingsConverterBase.h"

namespace qxshared
{

// Turns administrator policies of the user settings (remote-control and
// meeting preferences, access control, invitations) into user settings.
// It sits behind the client policy converter in the settings object's chain.
class UserSettingsConverter : public qxhelper::SettingsConverterBase
{
public:
    UserSettingsConverter();

    using qxhelper::SettingsConverterBase::Convert;
    // The password-mode policy needs an i32, every other special policy a
    // wide string; another alternative raises boost::bad_get.
    std::vector<qxhelper::ConvertedProperty> Convert(const std::wstring& name, const qxhelper::PropertyValue& value,
                                                     std::uint8_t flag) override;

    // The three policies that carry a rights document. Each record gets the
    // caller's flag; a document without "AccessType" gives nothing, except
    // for the outgoing access control, which always reports whether
    // outgoing connections stay allowed.
    static std::vector<qxhelper::ConvertedProperty> ParseMeetingInteractionDefaults(const std::wstring& text,
                                                                                    std::uint8_t flag);
    static std::vector<qxhelper::ConvertedProperty> ParseMeetingAccessControls(const std::wstring& text,
                                                                               std::uint8_t flag);
    static std::vector<qxhelper::ConvertedProperty> ParseOutgoingRCAccessControls(const std::wstring& text,
                                                                                  std::uint8_t flag);
};

} // namespace qxshared

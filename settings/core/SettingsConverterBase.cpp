/*
 * Translates old property names by looking them up in a table of renames.
 */
#include "settings/core/SettingsConverterBase.h"

#include "foundation/text/TextConversion.h"

namespace qxhelper
{

void SettingsConverterBase::AddRenamedProperty(const std::string& oldNameUtf8, const std::wstring& newName)
{
    m_renamed[qxstd::FromUtf8(oldNameUtf8)] = newName;
}

std::vector<ConvertedProperty> SettingsConverterBase::Convert(const std::wstring& oldName,
                                                              const PropertyValue& value, std::uint8_t flag)
{
    // The lookup is exact and case-sensitive. An unknown name gives an empty list, which lets a
    // converter chain go on to its next member.
    auto found = m_renamed.find(oldName);
    if (found == m_renamed.end())
        return {};
    // Only the name changes; value and flag are passed through as they came.
    return {ConvertedProperty{found->second, value, flag}};
}

std::vector<ConvertedProperty> SettingsConverterBase::Convert(const std::wstring& oldName,
                                                              const PropertyValue& value, std::uint8_t flag,
                                                              const boost::any&)
{
    // Virtual call: a derived converter's first form answers for both.
    return Convert(oldName, value, flag);
}

} // namespace qxhelper

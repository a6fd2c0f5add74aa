#pragma once

#include <map>

#include "settings/core/ISettingsConverter.h"

namespace qxhelper
{

// A converter driven by a table of renamed properties. Derived converters
// fill the table in their constructors and handle the names that need more
// than a rename themselves, passing all others to this base.
class SettingsConverterBase : public ISettingsConverter
{
public:
    std::vector<ConvertedProperty> Convert(const std::wstring& oldName, const PropertyValue& value,
                                           std::uint8_t flag) override;
    std::vector<ConvertedProperty> Convert(const std::wstring& oldName, const PropertyValue& value,
                                           std::uint8_t flag, const boost::any& extra) override;

protected:
    // A later registration of the same old name replaces the new name.
    void AddRenamedProperty(const std::string& oldNameUtf8, const std::wstring& newName);

private:
    std::map<std::wstring, std::wstring> m_renamed;
};

} // namespace qxhelper

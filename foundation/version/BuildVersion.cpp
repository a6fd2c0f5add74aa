#include "foundation/version/BuildVersion.h"

#include "foundation/version/Flavour.h"

namespace qxversion
{

BuildVersion::BuildVersion(std::int32_t major, std::int32_t minor, std::int32_t patch, std::wstring text)
    : m_major(major), m_minor(minor), m_patch(patch), m_text(std::move(text))
{
}

BuildVersion::~BuildVersion() = default;

std::wstring BuildVersion::ToString() const
{
    return std::to_wstring(m_major) + L"." + std::to_wstring(m_minor) + L"." + std::to_wstring(m_patch);
}

std::wstring BuildVersion::GetFullVersionText() const
{
    return ToString() + m_text + L" " + GetFlavourCode();
}

BuildVersion GetCurrentBuildVersion()
{
    // Made on first use so that other statics may ask for it safely.
    static const BuildVersion version(14, 1, 75);
    return version;
}

std::wstring GetBuildDate()
{
    // __DATE__ is "Mmm dd yyyy" with the day padded by a blank, which is the
    // form the "Build_Time" setting carries.
    static const char text[] = __DATE__ " " __TIME__;
    return std::wstring(text, text + sizeof(text) - 1);
}

} // namespace qxversion

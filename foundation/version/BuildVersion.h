#pragma once

#include <cstdint>
#include <string>

namespace qxversion
{

// Version record of a build. The IPC handshake copies the three numbers; the
// text is a suffix that follows them directly (empty in this build).
class BuildVersion
{
public:
    BuildVersion(std::int32_t major, std::int32_t minor, std::int32_t patch, std::wstring text = std::wstring());
    virtual ~BuildVersion();
    BuildVersion(const BuildVersion&) = default;
    BuildVersion& operator=(const BuildVersion&) = default;

    std::int32_t GetMajor() const { return m_major; }
    std::int32_t GetMinor() const { return m_minor; }
    std::int32_t GetPatch() const { return m_patch; }
    const std::wstring& GetText() const { return m_text; }

    // "14.1.75": the numbers only, never the suffix.
    std::wstring ToString() const;
    // Numbers, suffix, a blank and the flavour code ("14.1.75 Sandovar").
    std::wstring GetFullVersionText() const;

private:
    std::int32_t m_major;
    std::int32_t m_minor;
    std::int32_t m_patch;
    std::wstring m_text;
};

BuildVersion GetCurrentBuildVersion();

// Date and time of the build, "Feb 21 2019 09:54:26" form.
std::wstring GetBuildDate();

} // namespace qxversion

#pragma once

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace qxpartnerlist
{

// A remote-settings policy of a group. Policies are not offered in this
// system: every getter hands out the default value (numbers 0, text empty,
// both times not-a-date-time).
class RemoteSettingsPolicy
{
public:
    std::uint32_t GetPolicyId() const { return m_policyId; }
    std::uint32_t GetVersion() const { return m_version; }
    const std::wstring& GetName() const { return m_name; }
    boost::posix_time::ptime GetCreated() const { return m_created; }
    boost::posix_time::ptime GetModified() const { return m_modified; }

private:
    std::uint32_t m_policyId = 0;
    std::uint32_t m_version = 0;
    std::wstring m_name;
    boost::posix_time::ptime m_created;
    boost::posix_time::ptime m_modified;
};

} // namespace qxpartnerlist

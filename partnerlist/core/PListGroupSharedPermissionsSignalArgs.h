#pragma once

#include <cstdint>

namespace qxpartnerlist
{

// The permissions under which a group is shared with this account changed
// (also raised when a push repeats the value the group already had).
class PListGroupSharedPermissionsSignalArgs
{
public:
    explicit PListGroupSharedPermissionsSignalArgs(std::uint32_t permissions) : m_permissions(permissions) {}
    std::uint32_t GetSharedPermissions() const { return m_permissions; }

private:
    std::uint32_t m_permissions;
};

} // namespace qxpartnerlist

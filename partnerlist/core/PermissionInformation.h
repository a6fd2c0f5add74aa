#pragma once

#include <cstdint>
#include <string>

namespace qxpartnerlist
{

// One active share as the server reports it: the other side (an account of a
// group's shares, or a group of an account's shares), its name, the
// permission and a per-share flag that is passed on unread.
template <typename Other>
struct PermissionInformation
{
    Other id;
    std::wstring name;
    std::uint32_t permission = 0;
    bool flag = false;
};

} // namespace qxpartnerlist

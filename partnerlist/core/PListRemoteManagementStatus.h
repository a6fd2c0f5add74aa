#pragma once

#include <cstdint>

namespace qxpartnerlist
{

// What a managed device reports of its remote-management module; without
// the module it keeps these defaults.
struct PListRemoteManagementStatus
{
    bool active = false;
    std::uint32_t state = 0;
    std::uint32_t detail = 0;
};

} // namespace qxpartnerlist

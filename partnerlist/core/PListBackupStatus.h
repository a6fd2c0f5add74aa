#pragma once

#include <cstdint>

#include "foundation/ids/CommandTracking.h"

namespace qxpartnerlist
{

// What a managed device reports of its backup module; without the module it
// keeps these defaults.
struct PListBackupStatus
{
    bool active = false;
    std::uint32_t state = 0;
    qxhelper::CommandTracking tracking;
    std::uint32_t detail = 0;
    std::uint32_t extra = 0;
};

} // namespace qxpartnerlist

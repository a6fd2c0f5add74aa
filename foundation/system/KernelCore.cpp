#include "foundation/system/KernelCore.h"

#include <sys/prctl.h>

namespace qxhelper
{

// A process dumpable for root only (after a change of its user) cannot be
// given that state back: it counts as not allowed and stays without a core.
bool KernelCore::Forbid() noexcept
{
    const bool allowedBefore = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return allowedBefore;
}

void KernelCore::Restore(bool allowedBefore) noexcept
{
    if (allowedBefore)
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

bool KernelCore::IsAllowed() noexcept { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) > 0; }

} // namespace qxhelper

#include "foundation/system/KernelCore.h"

#include <sys/prctl.h>

namespace qxhelper
{

void KernelCore::Forbid() noexcept { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void KernelCore::Allow() noexcept { ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0); }

bool KernelCore::IsAllowed() noexcept { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) > 0; }

} // namespace qxhelper

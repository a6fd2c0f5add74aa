/*
 * Holds one atomic flag, which any thread may set or query without a lock.
 */
#include "foundation/system/IppDispatch.h"

#include <atomic>

namespace qxhelper
{
namespace
{
std::atomic<bool> g_initialized{false};
}

void InitializeIppDispatch()
{
    g_initialized.store(true);
}

bool IsIppDispatchInitialized()
{
    return g_initialized.load();
}

} // namespace qxhelper

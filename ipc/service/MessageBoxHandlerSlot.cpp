/*
 * Keeps the process-wide handler pointer and the UI mode, each replaced atomically, so neither
 * setter takes a lock.
 */
#include "ipc/service/MessageBoxHandlerSlot.h"

#include <atomic>

#include "ipc/service/CQXMessageBoxHandler.h"

namespace qxshared
{
namespace
{
std::shared_ptr<CQXMessageBoxHandler> g_messageBoxHandler;
std::atomic<std::int32_t> g_uiMode{UiModeNone};
} // namespace

void SetMessageBoxHandler(const std::shared_ptr<CQXMessageBoxHandler>& handler)
{
    // Other accesses must use the std::atomic_ functions too; a plain copy would race with this
    // store.
    std::atomic_store(&g_messageBoxHandler, handler);
}

void SetUiMode(std::int32_t mode) { g_uiMode.store(mode); }

std::int32_t GetUiMode() { return g_uiMode.load(); }

} // namespace qxshared

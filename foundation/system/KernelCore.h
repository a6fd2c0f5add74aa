#pragma once

namespace qxhelper
{

// Whether the kernel may write a core file of this process when a signal
// ends it, by the system's core pattern (a file, or a collector it pipes the
// core to). The process's dumpable flag decides, which unlike the core size
// limit also binds a collector. Every call is async-signal-safe.
class KernelCore
{
public:
    KernelCore() = delete;

    // For a process that holds a password or a key: the kernel writes none.
    // Answers whether it was allowed before, for Restore.
    static bool Forbid() noexcept;
    // Allows it again when it was allowed before Forbid; only for a process
    // that never held a secret.
    static void Restore(bool allowedBefore) noexcept;
    static bool IsAllowed() noexcept;
};

} // namespace qxhelper

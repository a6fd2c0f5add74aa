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
    static void Forbid() noexcept;
    // Gives the system's pattern back; only for a process that never held a
    // secret.
    static void Allow() noexcept;
    static bool IsAllowed() noexcept;
};

} // namespace qxhelper

#pragma once

#include <cstdint>
#include <functional>

// What the kernel tells of the processes as they change: which ones began,
// executed another program, were renamed or ended. The reports are hints
// only; whoever takes them reads the processes' own files to learn what
// they are now.
class IProcessEvents
{
public:
    // Called with the id of a process (a thread group) and whether it ended.
    using Touched = std::function<void(int32_t pid, bool ended)>;

    virtual ~IProcessEvents() = default;

    // Reports every process touched since the last call, in the kernel's
    // order, without waiting. False when some reports were lost (the
    // kernel's queue for them was full) or the source failed: what changed
    // meanwhile is then unknown.
    virtual bool Drain(const Touched& touched) = 0;
};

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
    struct Report
    {
        enum class Kind
        {
            Began,
            Executed,
            Renamed,
            Ended
        };
        Kind kind;
        int32_t pid; // the process: the id of its thread group
        // Began: the process that made it, whose name it takes; 0 when one
        // of that process's other threads made it, whose name may differ.
        int32_t parent;
    };
    using Touched = std::function<void(const Report& report)>;

    virtual ~IProcessEvents() = default;

    // Reports every process touched since the last call, in the kernel's
    // order, without waiting. False when some reports were lost (the
    // kernel's queue for them was full) or the source failed: what changed
    // meanwhile is then unknown.
    virtual bool Drain(const Touched& touched) = 0;
};

#pragma once

#include "foundation/locks/Mutex.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

// The processes of one process root (/proc) by id and command name, for the
// process sensors. A walk lists the ids (the directory alone); the name of
// an id is read when the id is new, or its folder is another one (an id
// given anew), and again every RenameAfter, since a process that execs
// another program keeps its id and changes its name. One walk serves every
// sensor that asks while it is young enough for it.
class ProcessTable
{
public:
    using Clock = std::chrono::steady_clock;

    explicit ProcessTable(std::string root, std::function<Clock::time_point()> now = Clock::now);

    // The table every sensor of this process shares for the root.
    static std::shared_ptr<ProcessTable> Shared(const std::string& root);

    // The ids whose command name is name (at most 15 characters are kept by
    // the kernel), from a walk younger than maxAge (a new walk otherwise;
    // zero always walks). False when the root cannot be read.
    bool Find(const std::string& name, Clock::duration maxAge, std::vector<int32_t>& ids);
    // Every id, from a walk younger than maxAge.
    bool Ids(Clock::duration maxAge, std::vector<int32_t>& ids);
    // The name as the process's own stat file gave it, when it differs from
    // the table's: the table takes it.
    void Correct(int32_t pid, const std::string& name);

    // How long a known id keeps the name read for it.
    static constexpr std::chrono::seconds RenameAfter{30};

    // The command name of a process folder (relative to rootFd): "comm",
    // else "stat"'s text between its first "(" and the first ")" after it.
    static bool ReadName(int rootFd, const char* folder, std::string& name);

private:
    struct Known
    {
        std::string name;
        ino_t folder = 0;       // the id's folder when its name was read
        Clock::time_point due;  // when the name is read again
        uint64_t walk = 0;      // the last walk that listed it
    };

    bool WalkLocked(Clock::time_point now) QX_REQUIRES(m_mutex);
    bool FreshLocked(Clock::duration maxAge, Clock::time_point now) QX_REQUIRES(m_mutex);

    const std::string m_root;
    const std::function<Clock::time_point()> m_now;
    qxhelper::Mutex m_mutex;
    std::unordered_map<int32_t, Known> m_known QX_GUARDED_BY(m_mutex);
    std::vector<int32_t> m_ids QX_GUARDED_BY(m_mutex); // in the order of the last walk
    uint64_t m_walks QX_GUARDED_BY(m_mutex) = 0;
    bool m_walked QX_GUARDED_BY(m_mutex) = false;
    Clock::time_point m_walkedAt QX_GUARDED_BY(m_mutex);
};

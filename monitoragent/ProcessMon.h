#pragma once

#include "monitoragent/PageAllocator.h"
#include "monitoragent/ProcessTable.h"
#include "monitoragent/Sensor.h"

#include "foundation/locks/Mutex.h"

#include <chrono>
#include <memory>
#include <sys/types.h>
#include <vector>

// CPU share and memory of every running process with a given command name,
// summed into one value each. Measures CPU over the interval between two
// checks, so it keeps a small history per process, by id and start time. The
// processes are found in a ProcessTable that the process sensors share; a
// check reads the files of the processes the table holds for the name, and
// counts only those whose stat file still gives the name.
class ProcessMon : public Sensor
{
public:
    struct ProcTimes
    {
        uint64_t utime = 0, stime = 0, cutime = 0, cstime = 0;
        uint64_t field21 = 0;
        uint64_t startTime = 0; // clock ticks since boot
    };
    // Fractions of one CPU: 1.0 is one CPU busy the whole interval.
    struct CpuShares
    {
        double own = 0, children = 0;
    };
    struct MemoryFigures
    {
        uint64_t vsize = 0, rss = 0, rssLimit = 0; // bytes
        uint64_t total = 0, resident = 0, shared = 0;
    };

    ProcessMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger);
    ~ProcessMon() override;

    static const MonitorKind Kind;

    bool Init(json_object* entry) override;
    json_object* Serialize() override;
    void MakeCheck() override;

    const std::string& GetProcessName() const { return m_processName; }
    // "/proc" unless a test points elsewhere.
    void SetProcRoot(const std::string& root);
    // The table the checks look the processes up in (a test's own clock).
    void SetProcessTable(std::shared_ptr<ProcessTable> table);

    bool GetProcList(std::vector<int32_t>& ids) const;
    // "/proc/<pid>/stat", at most size - 1 bytes, terminated; false when it
    // cannot be opened or is empty.
    bool ProcFileToBuffer(int32_t pid, char* buffer, size_t size) const;
    bool GetProcName(int32_t pid, std::string& name) const;
    bool GetProcIdsByName(const std::string& name, std::vector<int32_t>& ids) const;
    bool GetProcTime(int32_t pid, ProcTimes& times) const;
    bool GetProcCpuUsage(int32_t pid, CpuShares& shares);
    bool GetProcMem(int32_t pid, MemoryFigures& memory) const;
    int32_t GetProcParentId(int32_t pid) const;
    void FreeUnusedOldProcCpu();
    size_t GetHistorySize();

    static const char* NextToken(const char* text);
    static const char* SkipToken(const char* text);
    static const char* SkipMultipleToken(const char* text, int count);

private:
    struct CpuRecord
    {
        int32_t pid = -1;
        uint64_t startTime = 0;
        uint64_t ownTime = 0;
        uint64_t childrenTime = 0;
        bool measured = false;
        std::chrono::steady_clock::time_point last;
    };

    // The text after the last ")" of the stat file: field 3 onwards (the
    // command name before it may hold spaces and parentheses); name, when
    // given, gets the command name as GetProcName reads it.
    bool StatFields(int32_t pid, std::string& fields, std::string* name = nullptr) const;
    std::shared_ptr<ProcessTable> Table();
    // The figures of one process from the fields of its stat file.
    static int32_t ParentFrom(const std::string& fields);
    bool TimesFrom(const std::string& fields, int32_t pid, ProcTimes& times) const;
    bool MemoryFrom(const std::string& fields, int32_t pid, MemoryFigures& memory) const;
    // The shares since the process's last measurement; updates its history.
    void CpuUsageFrom(int32_t pid, const ProcTimes& times, CpuShares& shares) QX_EXCLUDES(m_historyMutex);
    struct ProcessFigures
    {
        int32_t pid;
        int32_t parent;
        bool hasCpu;
        CpuShares cpu;
        bool hasMemory;
        MemoryFigures memory;
    };
    // The running processes of the name, each measured from one read of its
    // stat file.
    std::vector<ProcessFigures> MeasureAll();
    // The table, with the name watched in it.
    std::shared_ptr<ProcessTable> WatchingTable();
    // Folds each process into its top-most ancestor among those found, so
    // that a chain (parent, child, grandchild) ends in one entry.
    static void FoldIntoAncestors(std::vector<ProcessFigures>& found);
    // Forgets the processes not measured for a while.
    void DropOldRecords(std::chrono::steady_clock::time_point now) QX_REQUIRES(m_historyMutex);

    std::string m_processName;
    std::string m_procRoot = "/proc";
    qxhelper::Mutex m_tableMutex;
    std::shared_ptr<ProcessTable> m_table QX_GUARDED_BY(m_tableMutex);
    // The checking thread's: the table the name is watched in.
    std::shared_ptr<ProcessTable> m_watchedIn;
    qxhelper::Mutex m_historyMutex;
    std::vector<CpuRecord, PageAllocator<CpuRecord>> m_history QX_GUARDED_BY(m_historyMutex);
};

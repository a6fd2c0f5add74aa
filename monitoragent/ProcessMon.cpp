/*
 * Reports the CPU share, resident size and virtual size of the processes with one command name. A
 * check takes candidate ids from the process table, reads the stat file once per id, parses the
 * figures out of that text, folds descendants into their ancestors and sends three sums. The
 * parsers count blank-separated fields from just after the last ")", so their skip counts depend
 * on where StatFields cuts the text. The CPU history is shared between checks and direct callers
 * under m_historyMutex, while m_watchedIn belongs to the checking thread until the destructor has
 * stopped it.
 */
#include "monitoragent/ProcessMon.h"

#include "monitoragent/SystemMonitorFile.h"

#include "foundation/locks/MutexLock.h"

#include <json-c/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qxhelper::MutexLock;

namespace
{
const char* const kNotRunning = "The process is not running";
constexpr MetricRow kProcessRows[] = {
    {"cpu", QXCMI_VALUE_TYPE_DOUBLE, "Percent", 2},
    {"rss", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},
    {"vsize", QXCMI_VALUE_TYPE_DOUBLE, "MB", 2},
};
constexpr MetricTable kProcessMetrics(kProcessRows);
// Looked up by name at compile time, so the rows can be reordered without touching MakeCheck.
constexpr size_t kCpu = kProcessMetrics.IndexOf("cpu");
constexpr size_t kRss = kProcessMetrics.IndexOf("rss");
constexpr size_t kVSize = kProcessMetrics.IndexOf("vsize");
// A process whose record has been dropped starts over as a first measurement, with a share near
// zero.
constexpr auto kHistoryKeep = std::chrono::seconds(600);

// Reads one decimal number and leaves the cursor right behind it, so that calls can be chained
// along a line. At the end of the text or at a word it returns false and leaves value alone,
// though the cursor has already passed the blanks. A number too large for 64 bits comes back as
// the largest one, as strtoull defines it.
bool ReadNumber(const char*& cursor, uint64_t& value)
{
    cursor = ProcessMon::NextToken(cursor);
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(cursor, &end, 10);
    if (end == cursor)
        return false;
    value = parsed;
    cursor = end;
    return true;
}

uint64_t PageSize()
{
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uint64_t>(size) : 4096;
}

// The unit of the times in "stat". Dividing by it is what makes a share independent of the
// system's tick length.
double TicksPerSecond()
{
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks > 0 ? static_cast<double>(ticks) : 100.0;
}
} // namespace

const MonitorKind ProcessMon::Kind = MonitorKind::Of<ProcessMon>("processmon", &kProcessMetrics);

ProcessMon::ProcessMon(std::shared_ptr<IQxcmiClient> client, std::shared_ptr<ILogger> logger)
    : Sensor(std::move(client), std::move(logger))
{
}

ProcessMon::~ProcessMon()
{
    // The thread first: a check under way still uses the history.
    StopMonitoring();
    // Gives back the one Watch that WatchingTable made. The pointer is null when no check ever
    // ran, and it needs no lock because the checking thread has stopped.
    if (m_watchedIn)
        m_watchedIn->Unwatch(m_processName);
    MutexLock lock(m_historyMutex);
    m_history.clear();
}

bool ProcessMon::Init(json_object* entry)
{
    std::string name;
    if (!Sensor::Init(entry) || !SystemMonitorFile::ReadTextKey(entry, "processname", m_logger, name) ||
        !InitFixedMetrics(entry, kProcessMetrics))
        return false;
    // Set last, so an entry that fails any of the steps above leaves the old name in place.
    m_processName = name;
    return true;
}

json_object* ProcessMon::Serialize()
{
    // Init reads the name back from the same "processname" key, so the two must change together.
    return SystemMonitorFile::SerializeMonitor(*this, Sensor::Serialize(), Kind.type, m_logger, "processname",
                                               m_processName);
}

const char* ProcessMon::NextToken(const char* text)
{
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

// Lands on the first character of the following token, not on the blank before it. At the end of
// the text it stays on the terminator, so skipping too many tokens does not run past the string;
// the next ReadNumber then fails.
const char* ProcessMon::SkipToken(const char* text)
{
    text = NextToken(text);
    while (*text != '\0' && !std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return NextToken(text);
}

const char* ProcessMon::SkipMultipleToken(const char* text, int count)
{
    for (int i = 0; i < count; ++i)
        text = SkipToken(text);
    return text;
}

// Changes the root and the table together, so that the ids and the files read for them come from
// the same tree.
void ProcessMon::SetProcRoot(const std::string& root)
{
    m_procRoot = root;
    SetProcessTable(ProcessTable::Shared(root));
}

// A running sensor notices the new table at its next check, when WatchingTable moves the watch
// over to it.
void ProcessMon::SetProcessTable(std::shared_ptr<ProcessTable> table)
{
    MutexLock lock(m_tableMutex);
    m_table = std::move(table);
}

// Creates the table at first use, so a root or table set beforehand costs no listing of "/proc".
// The returned copy keeps the table alive after the lock is released, even if another one is set
// meanwhile.
std::shared_ptr<ProcessTable> ProcessMon::Table()
{
    MutexLock lock(m_tableMutex);
    if (!m_table)
        m_table = ProcessTable::Shared(m_procRoot);
    return m_table;
}

bool ProcessMon::GetProcList(std::vector<int32_t>& ids) const
{
    return ProcessTable::ListIds(m_procRoot, ids) && !ids.empty();
}

bool ProcessMon::ProcFileToBuffer(int32_t pid, char* buffer, size_t size) const
{
    if (buffer == nullptr || size == 0)
        return false;
    std::string text;
    // One byte is held back for the terminator written below, which strchr and strrchr in
    // StatFields need.
    if (!SystemMonitorFile::Read(m_procRoot + "/" + std::to_string(pid) + "/stat", size - 1, text) || text.empty())
        return false;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

bool ProcessMon::GetProcName(int32_t pid, std::string& name) const
{
    // ReadName takes a folder relative to a directory descriptor; AT_FDCWD lets it take the whole
    // path instead.
    return ProcessTable::ReadName(AT_FDCWD, (m_procRoot + "/" + std::to_string(pid)).c_str(), name);
}

// Walks the root itself instead of asking the shared table, so it works for a name nobody watches,
// at the cost of reading the name of every process.
bool ProcessMon::GetProcIdsByName(const std::string& name, std::vector<int32_t>& ids) const
{
    return ProcessTable::ListNamed(m_procRoot, name, ids) && !ids.empty();
}

bool ProcessMon::StatFields(int32_t pid, std::string& fields, std::string* name) const
{
    char buffer[4096];
    if (!ProcFileToBuffer(pid, buffer, sizeof buffer))
        return false;
    // The last ")" ends the command name even when the name contains one. For "42 (a) b) S 1 ..."
    // the fields become " S 1 ...".
    const char* close = std::strrchr(buffer, ')');
    if (close == nullptr)
        return false;
    fields = close + 1;
    if (name != nullptr)
    {
        // The name stops at the first ")" instead, giving "a" in that example, because
        // ProcessTable::ReadName cuts it there too. MeasureAll compares this name with the watched
        // one, so both readers must cut alike.
        const char* open = std::strchr(buffer, '(');
        const char* end = open != nullptr ? std::strchr(open + 1, ')') : nullptr;
        name->assign(open != nullptr ? open + 1 : close, end != nullptr ? end : close);
    }
    return true;
}

int32_t ProcessMon::ParentFrom(const std::string& fields)
{
    // A missing parent yields 0, which matches no process: the table takes only ids above 0.
    const char* cursor = SkipToken(fields.c_str()); // the state
    return static_cast<int32_t>(std::strtol(cursor, nullptr, 10));
}

int32_t ProcessMon::GetProcParentId(int32_t pid) const
{
    std::string fields;
    return StatFields(pid, fields) ? ParentFrom(fields) : 0;
}

bool ProcessMon::GetProcTime(int32_t pid, ProcTimes& times) const
{
    std::string fields;
    return StatFields(pid, fields) && TimesFrom(fields, pid, times);
}

bool ProcessMon::TimesFrom(const std::string& fields, int32_t pid, ProcTimes& times) const
{
    // The fields start at number 3, so skipping 11 puts the cursor on field 14, utime. The four
    // reads then take fields 14 to 17, in the order they are written, since each one moves the
    // cursor.
    const char* cursor = SkipMultipleToken(fields.c_str(), 11); // fields 3 to 13
    if (!ReadNumber(cursor, times.utime) || !ReadNumber(cursor, times.stime) || !ReadNumber(cursor, times.cutime) ||
        !ReadNumber(cursor, times.cstime))
        return false;
    cursor = SkipMultipleToken(cursor, 3); // fields 18 to 20
    if (!ReadNumber(cursor, times.field21) || !ReadNumber(cursor, times.startTime))
        return false;

    // Kernels with a per-process "cpu" file give own times there.
    std::string cpu;
    if (SystemMonitorFile::Read(m_procRoot + "/" + std::to_string(pid) + "/cpu", 4096, cpu) && !cpu.empty())
    {
        // The first token is a label. Both numbers must parse before either replaces a value from
        // "stat"; the children's times and the start time stay as read there.
        const char* own = SkipToken(cpu.c_str());
        uint64_t utime = 0, stime = 0;
        if (ReadNumber(own, utime) && ReadNumber(own, stime))
        {
            times.utime = utime;
            times.stime = stime;
        }
    }
    return true;
}

// Uses the same history as the checks, so a call between two checks shortens the interval the next
// check measures for this process.
bool ProcessMon::GetProcCpuUsage(int32_t pid, CpuShares& shares)
{
    ProcTimes times;
    if (!GetProcTime(pid, times))
        return false;
    CpuUsageFrom(pid, times, shares);
    return true;
}

void ProcessMon::CpuUsageFrom(int32_t pid, const ProcTimes& times, CpuShares& shares)
{
    MutexLock lock(m_historyMutex);
    // A new process that reuses an id has another start time.
    auto record = std::find_if(m_history.begin(), m_history.end(), [&](const CpuRecord& r) {
        // The record of the earlier process stays in the list under the same id until it is too
        // old.
        return r.pid == pid && r.startTime == times.startTime;
    });
    if (record == m_history.end())
    {
        CpuRecord fresh;
        fresh.startTime = times.startTime;
        m_history.push_back(fresh);
        record = m_history.end() - 1;
    }

    // A steady clock: a change of the wall clock must not make an interval
    // negative or huge.
    const auto now = std::chrono::steady_clock::now();
    // A first measurement has no interval, so a huge one stands in and the share comes out near
    // zero instead of as a lifetime's total. At 100 ticks a second, 5000 ticks used give 5000 /
    // 100000000000, or 0.00000005.
    const double elapsed =
        record->measured ? std::chrono::duration<double>(now - record->last).count() : 1000000000.0;
    record->last = now;
    record->measured = true;
    const double ticks = elapsed * TicksPerSecond();

    const uint64_t own = times.utime + times.stime;
    const uint64_t children = times.cutime + times.cstime;
    if (record->pid == -1)
    {
        record->pid = pid;
        record->ownTime = 0;
        record->childrenTime = 0;
    }
    // With 250 more ticks used over 10 s at 100 ticks a second, the share is 250 / 1000 = 0.25.
    // The signed cast keeps a total that went down, say from 510 to 500, at -10 instead of a
    // number near 2 to the 64th.
    shares.own = ticks > 0 ? static_cast<double>(static_cast<int64_t>(own - record->ownTime)) / ticks : 0;
    shares.children =
        ticks > 0 ? static_cast<double>(static_cast<int64_t>(children - record->childrenTime)) / ticks : 0;
    record->ownTime = own;
    record->childrenTime = children;

    // Must come last: erasing invalidates the record iterator. The record just measured carries
    // the time now and so survives.
    DropOldRecords(now);
}

void ProcessMon::DropOldRecords(std::chrono::steady_clock::time_point now)
{
    const auto cutoff = now - kHistoryKeep;
    m_history.erase(std::remove_if(m_history.begin(), m_history.end(),
                                   [&](const CpuRecord& r) { return r.measured && r.last < cutoff; }),
                    m_history.end());
    decltype(m_history)::allocator_type::Shrink(m_history);
}

void ProcessMon::FreeUnusedOldProcCpu()
{
    MutexLock lock(m_historyMutex);
    DropOldRecords(std::chrono::steady_clock::now());
}

size_t ProcessMon::GetHistorySize()
{
    MutexLock lock(m_historyMutex);
    return m_history.size();
}

bool ProcessMon::GetProcMem(int32_t pid, MemoryFigures& memory) const
{
    std::string fields;
    return StatFields(pid, fields) && MemoryFrom(fields, pid, memory);
}

bool ProcessMon::MemoryFrom(const std::string& fields, int32_t pid, MemoryFigures& memory) const
{
    // Skipping 20 fields from number 3 puts the cursor on field 23, the virtual size in bytes; the
    // resident size after it counts pages.
    const char* cursor = SkipMultipleToken(fields.c_str(), 20); // fields 3 to 22
    uint64_t rssPages = 0;
    if (!ReadNumber(cursor, memory.vsize) || !ReadNumber(cursor, rssPages) || !ReadNumber(cursor, memory.rssLimit))
        return false;
    const uint64_t page = PageSize();
    memory.rss = rssPages * page;

    std::string statm;
    if (!SystemMonitorFile::Read(m_procRoot + "/" + std::to_string(pid) + "/statm", 4096, statm) || statm.empty())
        return false;
    const char* pages = statm.c_str();
    if (!ReadNumber(pages, memory.total) || !ReadNumber(pages, memory.resident) || !ReadNumber(pages, memory.shared))
        return false;
    // "statm" counts pages: 2500 of them at 4096 bytes are 10240000 bytes, which MakeCheck reports
    // as 9.77 MB.
    memory.total *= page;
    memory.resident *= page;
    memory.shared *= page;
    // The resident count of "stat" can lag behind the kernel's own figure by
    // some pages; "statm" carries the exact one (what ps and VmRSS show).
    memory.rss = memory.resident;
    return true;
}

std::shared_ptr<ProcessTable> ProcessMon::WatchingTable()
{
    const auto table = Table();
    // The usual case. Watching again at each check would raise the table's count for the name
    // without a matching Unwatch.
    if (table == m_watchedIn)
        return table;
    if (m_watchedIn)
        m_watchedIn->Unwatch(m_processName);
    table->Watch(m_processName);
    m_watchedIn = table;
    // Taking the note empties it, so of the sensors sharing a table just one logs it.
    const std::string note = table->TakeNote();
    if (!note.empty())
        m_logger->Add2LevelledLog(ILogger::LevelProgress, "(%s) ProcessMon: %s", GetId().c_str(), note.c_str());
    return table;
}

std::vector<ProcessMon::ProcessFigures> ProcessMon::MeasureAll()
{
    // The table's ids may be older than the processes: an id whose stat
    // file is gone has ended, one whose stat file names another process
    // (an id given anew, a program executed) is not this name's.
    const auto table = WatchingTable();
    std::vector<int32_t> pids;
    // Copies the ids, so the table is not locked while the files are read. A failed lookup leaves
    // the list empty, which MakeCheck reports as not running.
    table->Find(m_processName, pids);
    std::vector<ProcessFigures> found;
    std::string fields;
    std::string statName;
    for (const int32_t pid : pids)
    {
        // One read of "stat" serves the name, the parent, the times and the memory.
        ProcessFigures figures{pid, 0, false, {}, false, {}};
        ProcTimes times;
        if (!StatFields(pid, fields, &statName))
        {
            // Gone, unless its folder is still there (a read that failed
            // for once): the next check looks again.
            if (::faccessat(AT_FDCWD, (m_procRoot + "/" + std::to_string(pid)).c_str(), F_OK, 0) != 0 &&
                errno == ENOENT)
                table->Ended(pid);
            continue;
        }
        if (statName != m_processName)
        {
            // Takes the id off this name's list and puts it on the other name's list if that one
            // is watched, so the next check need not read it in vain.
            table->Named(pid, statName);
            continue;
        }
        figures.parent = ParentFrom(fields);
        figures.hasCpu = TimesFrom(fields, pid, times);
        if (figures.hasCpu)
            CpuUsageFrom(pid, times, figures.cpu);
        figures.hasMemory = MemoryFrom(fields, pid, figures.memory);
        // Kept even when both figures are missing: the process does run, and an empty result would
        // be sent as an error.
        found.push_back(figures);
    }
    return found;
}

void ProcessMon::FoldIntoAncestors(std::vector<ProcessFigures>& found)
{
    auto positionOf = [&](int32_t pid) -> int {
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].pid == pid)
                return static_cast<int>(i);
        return -1;
    };
    for (size_t i = 0; i < found.size(); ++i)
    {
        int top = -1;
        int at = positionOf(found[i].parent);
        // Climbs until a parent is not among those found. The two other conditions end the climb
        // if the parents form a loop, which ids read at different moments can produce.
        for (size_t steps = 0; at >= 0 && at != static_cast<int>(i) && steps < found.size(); ++steps)
        {
            top = at;
            at = positionOf(found[static_cast<size_t>(at)].parent);
        }
        if (top < 0 || top == static_cast<int>(i))
            continue;
        // Adds straight to the top, so the order of the list does not matter. With 10 the parent
        // of 11, and 11 of 12, shares of 0.10, 0.05 and 0.20 leave 0.35 in 10.
        ProcessFigures& parent = found[static_cast<size_t>(top)];
        ProcessFigures& child = found[i];
        if (parent.hasCpu && child.hasCpu)
        {
            parent.cpu.own += child.cpu.own;
            parent.cpu.children += child.cpu.children;
            // Marks the share as moved: the sum in MakeCheck leaves this entry out, and a later
            // step cannot fold it a second time.
            child.hasCpu = false;
        }
        if (parent.hasMemory && child.hasMemory)
        {
            parent.memory.rss += child.memory.rss;
            parent.memory.vsize += child.memory.vsize;
            child.hasMemory = false;
        }
    }
}

void ProcessMon::MakeCheck()
{
    const std::string id = GetId();
    m_logger->Add2LevelledLog(ILogger::LevelCheck, "(%s) MakeCheck: ProcessMon (%s)", id.c_str(),
                              m_processName.c_str());
    std::vector<ProcessFigures> found = MeasureAll();
    if (found.empty())
    {
        m_logger->Add2LevelledLog(ILogger::LevelValues, "(%s) Process (%s): %s", id.c_str(), m_processName.c_str(),
                                  kNotRunning);
        // No metric values are sent in this case, so old figures do not pass for current ones.
        SendError(kNotRunning);
        return;
    }
    FoldIntoAncestors(found);

    double cpu = 0;
    uint64_t rss = 0;
    uint64_t vsize = 0;
    for (const auto& figures : found)
        if (figures.hasCpu && figures.hasMemory)
        {
            cpu += figures.cpu.own;
            rss += figures.memory.rss;
            vsize += figures.memory.vsize;
        }

    // 1.0 is one full CPU, so several busy threads or processes can take the result above 100
    // percent.
    const std::string cpuText = SetNumber(kCpu, 100.0 * cpu);
    const std::string rssText = SetNumber(kRss, static_cast<double>(rss) / 1048576.0);
    const std::string vsizeText = SetNumber(kVSize, static_cast<double>(vsize) / 1048576.0);
    m_logger->Add2LevelledLog(ILogger::LevelValues, "(%s) Process (%s): CPU: %s, rss: %s, vsize: %s", id.c_str(),
                              m_processName.c_str(), cpuText.c_str(), rssText.c_str(), vsizeText.c_str());
    SendMetricValues();
}

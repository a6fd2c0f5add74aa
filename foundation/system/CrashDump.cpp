/*
 * Decides where crash dumps go, writes them from the signal handler and deletes old ones. Work
 * that needs allocation or the C library's time functions happens at start-up: full paths with a
 * placeholder time are stored in static buffers, and the handler merely overwrites the time in
 * place. InitializeCrashDumpFolder therefore has to run before a crash can leave files. The core
 * and the stack text share one name apart from the extension, and pruning finds both by the
 * executable's name at the front.
 */
#include "foundation/system/CrashDump.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <list>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/format.hpp>

#include "foundation/files/TrustedPath.h"
#include "foundation/logging/Log.h"
#include "foundation/system/CivilDate.h"
#include "foundation/system/CoreWriter.h"
#include "foundation/system/KernelCore.h"
#include "foundation/system/ProgramPaths.h"

namespace qxhelper
{
namespace
{
constexpr std::size_t PathCapacity = 4096;
// Counts no terminator. The placeholder has the same length, so the real time fits exactly over
// it.
constexpr std::size_t StampLength = 17;
constexpr const char* StampPlaceholder = "0000-00-00-000000";
constexpr int MaxFrames = 200;

char g_corePath[PathCapacity];
char g_stackPath[PathCapacity];
// Where the file name begins in both paths; the two offsets below count from here, not from the
// start of the path.
std::size_t g_nameStart = 0;
std::size_t g_codeOffset = 0;
std::size_t g_timeOffset = 0;
bool g_prepared = false;
void* g_frames[MaxFrames];
// Local time in the handler comes from UTC plus this offset, taken at
// start-up: the C library's local-time functions are not safe there.
std::atomic<long> g_utcOffset{0};

// Text assembled in a fixed array, for use in the signal handler. What does not fit is cut off,
// and the text stays terminated.
struct TextBuffer
{
    char data[PathCapacity + 128];
    std::size_t used = 0;
    void Put(const char* text)
    {
        while (text && *text && used + 1 < sizeof(data))
            data[used++] = *text++;
        data[used] = '\0';
    }
    void Number(long value)
    {
        char digits[24];
        int count = 0;
        unsigned long magnitude = value < 0 ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
        // Digits come out lowest first and are then put in reverse: 28 yields '8', '2' and prints
        // "28". Testing at the end of the loop lets 0 print one digit.
        do
        {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            Put("-");
        char text[2] = {0, 0};
        while (count > 0)
        {
            text[0] = digits[--count];
            Put(text);
        }
    }
};

// Runs at start-up and again with each product code, so a change to or from summer time shows in
// the stamps only after the next such call.
void RememberUtcOffset()
{
    const time_t now = ::time(nullptr);
    struct tm local = {};
    ::localtime_r(&now, &local);
    g_utcOffset.store(local.tm_gmtoff);
}

// "%Y-%m-%d-%H%M%S" of local time, without the C library's time functions.
void FormatStamp(char* out)
{
    struct timespec ts = {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    long long local = static_cast<long long>(ts.tv_sec) + g_utcOffset.load();
    long long days = local / 86400;
    long long seconds = local % 86400;
    // Division rounds towards zero, so times before 1970 need a correction: -1 gives day 0 and
    // second -1, which become day -1 and second 86399, that is 1969-12-31 23:59:59.
    if (seconds < 0)
    {
        seconds += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    qxhelper::CivilDate::FromDays(days, year, month, day);
    const auto two = [](char* at, unsigned value) {
        at[0] = static_cast<char>('0' + value / 10 % 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    const unsigned y = static_cast<unsigned>(year % 10000);
    out[0] = static_cast<char>('0' + y / 1000);
    out[1] = static_cast<char>('0' + y / 100 % 10);
    out[2] = static_cast<char>('0' + y / 10 % 10);
    out[3] = static_cast<char>('0' + y % 10);
    out[4] = '-';
    two(out + 5, month);
    out[7] = '-';
    two(out + 8, day);
    out[10] = '-';
    two(out + 11, static_cast<unsigned>(seconds / 3600));
    two(out + 13, static_cast<unsigned>(seconds / 60 % 60));
    // Fills positions 15 and 16, the last of the 17; no terminator is written, since the stamp
    // lands in the middle of a path.
    two(out + 15, static_cast<unsigned>(seconds % 60));
}

// Missing also covers folders that cannot be examined or written to. Open is kept apart because
// DeleteOldDumps reports it as an error.
enum class FolderState
{
    Usable,
    Missing,
    Open, // others may enter it, or it belongs to someone else
};

// A core file holds the process's memory, so it goes only into a folder of
// this user (or root) that nobody else can enter; a link to such a folder is
// fine.
FolderState DumpFolderState(const std::string& folder)
{
    if (folder.empty())
        return FolderState::Missing;
    const auto verdict = qxfiles::TrustedPath::Check(folder, qxfiles::TrustedPath::Kind::Folder, true);
    switch (verdict.problem)
    {
    case qxfiles::TrustedPath::Problem::Missing:
    case qxfiles::TrustedPath::Problem::Status:
    case qxfiles::TrustedPath::Problem::WrongKind:
        return FolderState::Missing;
    // These cases go on to the write test, so a folder with a trust problem is called Open only if
    // a dump could have been put there.
    case qxfiles::TrustedPath::Problem::None:
    case qxfiles::TrustedPath::Problem::ForeignOwner:
    case qxfiles::TrustedPath::Problem::Writable:
    case qxfiles::TrustedPath::Problem::Open:
        break;
    }
    // A folder we may not write to holds no dump, trusted or not.
    if (::access(folder.c_str(), W_OK) != 0)
        return FolderState::Missing;
    return verdict ? FolderState::Usable : FolderState::Open;
}

std::vector<std::string> DumpFolderCandidates(bool allowUserFolders)
{
    // The order is the preference: ChooseDumpFolder takes the first usable one.
    std::vector<std::string> folders{GetInstallLogFolder()};
    if (allowUserFolders)
        folders.push_back(GetLogFolder(true));
    return folders;
}

// The byte limit of a core file: the smaller of our own and the process's
// core size limit, which the administrator sets to 0 to have no core files.
std::size_t CoreLimit()
{
    struct rlimit limit = {};
    // When the limit cannot be read, 0 is answered, which WriteCrashDump treats as core files
    // being switched off.
    if (::getrlimit(RLIMIT_CORE, &limit) != 0)
        return 0;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < MaxCoreFileBytes)
        return static_cast<std::size_t>(limit.rlim_cur);
    return MaxCoreFileBytes;
}

void Log(std::int32_t level, const boost::format& format)
{
    if (GetLogLevel() <= level)
        LogFormat(format, level);
}
} // namespace

namespace Detail
{
std::string ChooseDumpFolder(bool allowUserFolders)
{
    for (const std::string& folder : DumpFolderCandidates(allowUserFolders))
        if (DumpFolderState(folder) == FolderState::Usable)
            return folder;
    return std::string();
}

// Keeps the newest KeptDumpsPerKind files whose name starts with the executable's name and ends in
// the extension. Answers how many were found before deleting, or 0 for an invalid folder or an
// empty name.
int PruneDumps(const std::string& folder, const std::string& executableName, const std::string& extension)
{
    namespace fs = boost::filesystem;
    boost::system::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error || !fs::is_directory(status))
    {
        // The path exists but is no folder, which sets no error by itself; one is filled in so
        // that the log line has a reason.
        if (!error)
            error = boost::system::errc::make_error_code(boost::system::errc::not_a_directory);
        Log(LogLevelError, boost::format("Delete old dumps (%3%): core file path %1% not valid (%2%)")
                               % ("\"" + folder + "\"") % (std::string(error.category().name()) + ":"
                                                           + std::to_string(error.value()))
                               % extension);
        return 0;
    }
    if (executableName.empty())
        return 0;
    struct Dump
    {
        fs::path path;
        std::time_t modified;
    };
    std::list<Dump> dumps; // newest first
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (path.extension().string() != extension || name.compare(0, executableName.size(), executableName) != 0)
            continue;
        boost::system::error_code statError;
        const fs::file_status entryStatus = fs::status(path, statError);
        std::time_t modified = 0;
        if (!statError)
            modified = fs::last_write_time(path, statError);
        if (statError)
        {
            Log(LogLevelError, boost::format("Delete old dumps (%3%): unable to stat %1% (%2%)") % path.string()
                                   % statError.message() % extension);
            continue;
        }
        if (!fs::is_regular_file(entryStatus))
            continue;
        auto at = dumps.begin();
        // Skips the newer entries: with times 30 and 10 in the list, 20 goes between them. The
        // oldest is therefore always at the back.
        while (at != dumps.end() && at->modified > modified)
            ++at;
        dumps.insert(at, Dump{path, modified});
    }
    const int count = static_cast<int>(dumps.size());
    while (dumps.size() > static_cast<std::size_t>(KeptDumpsPerKind))
    {
        const fs::path oldest = dumps.back().path;
        Log(LogLevelVerbose, boost::format("Delete old dumps (%2%): removing %1%") % oldest.string() % extension);
        boost::system::error_code removeError;
        fs::remove(oldest, removeError);
        if (removeError)
            Log(LogLevelError, boost::format("Delete old dumps (%3%): unable to remove %1% (%2%)") % oldest.string()
                                   % removeError.message() % extension);
        // Dropped from the list even when the removal failed, otherwise the loop would try the
        // same file forever.
        dumps.pop_back();
    }
    return count;
}
} // namespace Detail

void InitializeCrashDumpFolder(const std::string& versionText, const std::string& productCode, bool allowUserFolders)
{
    // Cleared first and set again as the last step, so each early return below leaves dumps
    // switched off rather than half set up.
    g_prepared = false;
    g_corePath[0] = '\0';
    g_stackPath[0] = '\0';
    g_codeOffset = 0;
    g_timeOffset = 0;
    RememberUtcOffset();
    // The first backtrace loads the unwinder, which allocates; do it now
    // rather than in the handler.
    ::backtrace(g_frames, MaxFrames);
    CoreWriter::Prepare();

    const std::string folder = Detail::ChooseDumpFolder(allowUserFolders);
    const std::string executable = GetExecutableName();
    if (folder.empty() || executable.empty() || productCode.empty())
        return;
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    std::string name = executable + "_";
    // For "tool", code "AB" and version "1.0" the name is "tool_AB_1.0_0000-00-00-000000.amd64",
    // with codeOffset 5 and timeOffset 12.
    const std::size_t codeOffset = name.size();
    name += productCode[0];
    // A code of one character is filled up with '_', as SetCrashDumpProductCode later replaces
    // exactly two.
    name += productCode.size() > 1 ? productCode[1] : '_';
    name += "_" + versionText + "_";
    const std::size_t timeOffset = name.size();
    name += StampPlaceholder;
    name += ".amd64";
    const std::string core = path + name + ".core";
    const std::string stack = path + name + ".stack";
    // Nothing is cut to fit: a path too long for its buffer leaves dumps unprepared.
    if (core.size() + 1 > PathCapacity || stack.size() + 1 > PathCapacity)
        return;
    std::memcpy(g_corePath, core.c_str(), core.size() + 1);
    std::memcpy(g_stackPath, stack.c_str(), stack.size() + 1);
    g_nameStart = path.size();
    g_codeOffset = codeOffset;
    g_timeOffset = timeOffset;
    g_prepared = true;
}

void SetCrashDumpProductCode(const std::string& code)
{
    RememberUtcOffset();
    // Another length would overwrite the text after the code or leave part of the old one, so such
    // codes are ignored.
    if (code.size() != 2 || !g_prepared || g_codeOffset == 0)
        return;
    const std::size_t at = g_nameStart + g_codeOffset;
    if (at + 2 > std::strlen(g_corePath) || at + 2 > std::strlen(g_stackPath))
        return;
    std::memcpy(g_corePath + at, code.data(), 2);
    std::memcpy(g_stackPath + at, code.data(), 2);
}

// Covers both ways a core can arise, the writer here and the one KernelCore stands for. The
// writer's flag is what CrashDumpHoldsSecrets answers.
void SetCrashDumpHoldsSecrets()
{
    CoreWriter::LeaveOutWritableMemory();
    KernelCore::Forbid();
}

bool CrashDumpHoldsSecrets() { return CoreWriter::LeavesOutWritableMemory(); }

bool WriteCrashDump(int signalNumber, const void* machineContext)
{
    if (g_prepared && g_timeOffset != 0)
    {
        char stamp[StampLength];
        FormatStamp(stamp);
        // One stamp goes into both paths, so the two files of a crash can be matched by name.
        std::memcpy(g_corePath + g_nameStart + g_timeOffset, stamp, StampLength);
        std::memcpy(g_stackPath + g_nameStart + g_timeOffset, stamp, StampLength);
    }
    const std::size_t limit = CoreLimit();
    // A limit of 0 skips the writer altogether. Without preparation the empty path makes it fail
    // with ENOENT, which ends up in the log text.
    const bool written =
        limit > 0 && CoreWriter::Write(g_prepared ? g_corePath : "", limit, signalNumber, machineContext);
    // Saved before the stack file is handled, as those calls may change errno.
    const int coreError = errno;

    if (g_prepared)
    {
        // Independent of the core: the stack text is written even when the core was switched off
        // or failed.
        const int fd = ::open(g_stackPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            // Refills the array that start-up used for its trial run. The symbols then go straight
            // to the descriptor, without the allocation backtrace_symbols would need.
            const int frames = ::backtrace(g_frames, MaxFrames);
            ::backtrace_symbols_fd(g_frames, frames, fd);
            ::close(fd);
        }
    }

    TextBuffer text;
    if (limit == 0)
        text.Put("Crash: no coredump written, the core file size limit is 0");
    else if (!written)
    {
        text.Put("Crash: Coredump '");
        text.Put(g_corePath);
        text.Put("' could not been written. Error ");
        text.Number(coreError);
    }
    else
    {
        text.Put("Crash: Coredump has been written at '");
        text.Put(g_corePath);
        text.Put("'");
    }
    LogFromSignalHandler(LogLevelCritical, text.data);
    // Speaks for the core alone; a missing stack file is not reported.
    return written;
}

void DeleteOldDumps(bool allowUserFolders)
{
    const std::string folder = Detail::ChooseDumpFolder(allowUserFolders);
    if (folder.empty())
    {
        // No dump folder is a normal set-up; one that others can read is not.
        for (const std::string& candidate : DumpFolderCandidates(allowUserFolders))
            if (DumpFolderState(candidate) == FolderState::Open)
                Log(LogLevelError, boost::format("Crash dumps: %1% is open to other users or not our own; no dumps "
                                                 "are written there") %
                                       candidate);
        return;
    }
    const std::string executable = GetExecutableName();
    // Only the number of cores is logged; stack files are pruned to the same limit without a
    // count.
    const int cores = Detail::PruneDumps(folder, executable, ".core");
    Log(LogLevelInfo, boost::format("Found %1% core dump files ...") % cores);
    Detail::PruneDumps(folder, executable, ".stack");
}

std::string GetCrashDumpCorePath()
{
    // Holds the placeholder time until WriteCrashDump has put in the real one, so before a crash
    // it names no existing dump.
    return g_prepared ? std::string(g_corePath) : std::string();
}

std::string GetCrashDumpStackPath()
{
    return g_prepared ? std::string(g_stackPath) : std::string();
}

} // namespace qxhelper

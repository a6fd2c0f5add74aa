/*
 * Keeps or reads a pid file and an IPC port file through which processes find a running daemon.
 * Refresh sends each file through Process, which drops the earlier handle, opens the file again
 * and passes it to Read or Write by mode. A successful Write leaves the file open and locked until
 * the next Refresh or the destructor, because that lock is the sign of life Read looks for; Read
 * closes the file before it returns. CreateRuntimeInfo publishes the record through a global weak
 * pointer.
 */
#include "foundation/system/RuntimeInfo.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"

namespace qxhelper
{
namespace
{
Mutex g_currentLock;
// Weak, so that publishing a record does not keep its files open and locked after the last owner
// has let go.
std::weak_ptr<RuntimeInfo> g_current QX_GUARDED_BY(g_currentLock);

template <typename Format>
void RuntimeLog(std::int32_t level, const Format& format)
{
    if (GetLogLevel() <= level)
        LogFormat(format, level);
}

// The whole content must be one unsigned decimal number (white space around
// it allowed) no larger than maximum.
bool ParseNumber(const std::string& text, std::uint32_t maximum, std::uint32_t& value)
{
    std::size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    const std::size_t begin = at;
    std::uint64_t number = 0;
    // Stops after 12 digits, which keeps the number far below the 64-bit limit until it is
    // compared with maximum. A 13th digit is left over and makes the final length check fail.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 12)
        number = number * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    if (at == begin || number > maximum)
        return false;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    // Refuses trailing text such as "80x" or "80 81"; value is not touched on failure.
    if (at != text.size())
        return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}
} // namespace

RuntimeInfo::RuntimeInfo(std::int32_t mode, std::uint16_t defaultIpcPort)
    : m_mode(mode), m_ipcPort(defaultIpcPort), m_defaultIpcPort(defaultIpcPort)
{
    // A writer announces itself; a reader learns the pid from the file.
    if (IsWriting())
        m_pid = GetCurrentProcessId();
}

RuntimeInfo::~RuntimeInfo()
{
    Release(m_pidFile);
    Release(m_ipcFile);
}

std::string RuntimeInfo::GetPidFilePath() const
{
    // Asked first, so in this flavour even ModeWriteLocal uses the system file.
    if (qxversion::IsSandovarFlavour())
        return GetSystemPidFilePath();
    return GetDaemonPidFilePath(qxversion::IsFlavour1_4_12_24_26_28_29() && m_mode != ModeWriteLocal);
}

std::string RuntimeInfo::GetIpcFilePath() const
{
    if (qxversion::IsSandovarFlavour())
        return GetSystemIpcFilePath();
    return GetDaemonIpcFilePath(qxversion::IsFlavour1_4_12_24_26_28_29() && m_mode != ModeWriteLocal);
}

void RuntimeInfo::Refresh()
{
    // A writer asks for its pid again each time, so a Refresh after a fork records the child. For
    // a reader the value passed is not used.
    const auto pidValue = static_cast<std::uint32_t>(IsWriting() ? GetCurrentProcessId() : m_pid);
    // The maximum keeps a pid read from the file within a positive 32-bit integer, as 0xffff below
    // keeps the port within 16 bits, so the casts lose nothing.
    m_pid = static_cast<std::int32_t>(Process(m_pidFile, GetPidFilePath(), pidValue, 0, 0x7fffffffu));
    m_ipcPort = static_cast<std::uint16_t>(Process(m_ipcFile, GetIpcFilePath(), m_ipcPort, m_defaultIpcPort, 0xffffu));
}

void RuntimeInfo::Release(RuntimeFile& runtimeFile)
{
    if (!runtimeFile.file.IsOpen())
        return;
    // Removed while the lock is still held: once it is free, another writer could claim the file
    // and then lose its name to this unlink.
    if (IsWriting())
        ::unlink(runtimeFile.path.c_str());
    // The lock was made on the file's descriptor, so it goes before the file is closed.
    runtimeFile.lock.reset();
    runtimeFile.file.Close();
}

std::uint32_t RuntimeInfo::Process(RuntimeFile& runtimeFile, const std::string& path, std::uint32_t value,
                                   std::uint32_t defaultValue, std::uint32_t maximum)
{
    // Has to run before the new path is stored, because a writer's Release unlinks the path of the
    // file it still has open.
    Release(runtimeFile);
    runtimeFile.path = path;
    runtimeFile.problem.clear();
    if (m_mode == ModeRead || m_mode == ModeReadService || m_mode == ModeReadOther)
    {
        if (!runtimeFile.file.Open(path, StdioFile::ModeRead))
        {
            runtimeFile.problem = std::strerror(runtimeFile.file.GetLastError());
            RuntimeLog(LogLevelError, boost::format("RuntimeInfo: error opening %1%") % path);
            return defaultValue;
        }
        return Read(runtimeFile, defaultValue, maximum);
    }
    if (IsWriting())
    {
        if (!runtimeFile.file.Open(path, StdioFile::ModeAppendUpdate))
        {
            RuntimeLog(LogLevelError, boost::format("RuntimeInfo: error opening %1%") % path);
            return defaultValue;
        }
        return Write(runtimeFile, value, defaultValue);
    }
    // A mode outside the five known ones touches no file and keeps the value it had.
    return value;
}

std::uint32_t RuntimeInfo::Read(RuntimeFile& runtimeFile, std::uint32_t defaultValue, std::uint32_t maximum)
{
    std::uint32_t value = defaultValue;
    std::int32_t error = 0;
    const std::int32_t owner = FileLock::GetLockOwner(runtimeFile.file.GetDescriptor(), &error);
    if (error != 0)
    {
        runtimeFile.problem = std::string("its lock cannot be checked: ") + std::strerror(error);
        RuntimeLog(LogLevelCritical,
                   boost::format("RuntimeInfo: unable to check lock (%1%) - %2%") % runtimeFile.path % error);
    }
    // An owner of 0 means that no lock was found. The content is then not read at all, since a
    // number left by an ended process would look valid.
    if (owner != 0)
    {
        // The file holds one short number; anything longer is not ours.
        char buffer[33];
        const std::size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, runtimeFile.file.GetFile());
        std::uint32_t number = 0;
        // A full 32 bytes count as too long, as more could follow. For the IPC file "4711" gives
        // 4711, while "70000" exceeds 65535 and leaves the default.
        const bool parsed = got < sizeof(buffer) - 1 && ParseNumber(std::string(buffer, got), maximum, number);
        if (parsed)
            value = number;
        // A 0 is returned as read but still noted, because as a pid it means that no daemon runs.
        if (!parsed || number == 0)
            runtimeFile.problem = "it holds no process id";
        if (!parsed)
            RuntimeLog(LogLevelError,
                       boost::format("RuntimeInfo: error reading from %1%, assuming daemon is not running") %
                           runtimeFile.path);
        runtimeFile.file.Close();
    }
    else
    {
        runtimeFile.file.Close();
        // A failed lock check has already stored its own, more exact reason.
        if (runtimeFile.problem.empty())
            runtimeFile.problem = "no process holds a lock on it";
        RuntimeLog(LogLevelError, boost::format("RuntimeInfo: no lock for %1% set, assuming daemon is not running") %
                                      runtimeFile.path);
    }
    return value;
}

std::uint32_t RuntimeInfo::Write(RuntimeFile& runtimeFile, std::uint32_t value, std::uint32_t defaultValue)
{
    runtimeFile.lock.reset(new FileLock(runtimeFile.file.GetDescriptor()));
    if (!runtimeFile.lock->IsLocked())
    {
        RuntimeLog(LogLevelCritical,
                   boost::format("RuntimeInfo: %1% - %2%") % runtimeFile.path % runtimeFile.lock->GetErrorText());
        // Closes by hand instead of calling Release, which would unlink a file that another
        // process may hold locked.
        runtimeFile.lock.reset();
        runtimeFile.file.Close();
        return defaultValue;
    }
    // The old number is cut only now that the lock is held. The flush is needed because the file
    // stays open and readers would otherwise find it empty.
    runtimeFile.file.Rewind();
    const char* failure = nullptr;
    if (::ftruncate(runtimeFile.file.GetDescriptor(), 0) != 0)
        failure = "truncate failed";
    else if (std::fprintf(runtimeFile.file.GetFile(), "%u", value) < 0)
        failure = "print failed";
    else if (!runtimeFile.file.Flush())
        failure = "flush failed";
    if (failure)
    {
        // Saved first, because logging and Release may change errno.
        const int error = errno;
        RuntimeLog(LogLevelCritical,
                   boost::format("RuntimeInfo: %1% - %2% err %3%") % runtimeFile.path % failure % error);
        // The lock is ours here, so the half-written file may be removed as well.
        Release(runtimeFile);
        return defaultValue;
    }
    return value;
}

std::shared_ptr<RuntimeInfo> CreateRuntimeInfo(std::int32_t mode, std::uint16_t defaultIpcPort)
{
    auto info = std::make_shared<RuntimeInfo>(mode, defaultIpcPort);
    // Done before publishing, so GetRuntimeInfo cannot hand out a record not yet filled, and the
    // file work stays outside the lock.
    info->Refresh();
    MutexLock guard(g_currentLock);
    g_current = info;
    return info;
}

std::shared_ptr<RuntimeInfo> GetRuntimeInfo()
{
    MutexLock guard(g_currentLock);
    return g_current.lock();
}

} // namespace qxhelper

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/system/FileLock.h"
#include "foundation/system/StdioFile.h"

namespace qxhelper
{

// The device service's runtime files: a pid file and an IPC file, one
// decimal number each, trusted only while their writer holds a whole-file
// lock on them. Modes 0, 3 and 4 read them; 1 and 2 write and lock them for
// the life of the object (2 keeps them in the installation folder).
class RuntimeInfo
{
public:
    enum Mode : std::int32_t
    {
        ModeRead = 0,
        ModeWrite = 1,
        ModeWriteLocal = 2,
        ModeReadService = 3,
        ModeReadOther = 4,
    };

    RuntimeInfo(std::int32_t mode, std::uint16_t defaultIpcPort);
    ~RuntimeInfo();
    RuntimeInfo(const RuntimeInfo&) = delete;
    RuntimeInfo& operator=(const RuntimeInfo&) = delete;

    // Reads (or writes) both files again.
    void Refresh();

    // 0: no daemon runs.
    std::int32_t GetPid() const { return m_pid; }
    // 0: the port is unknown.
    std::uint16_t GetIpcPort() const { return m_ipcPort; }
    std::int32_t GetMode() const { return m_mode; }
    std::string GetPidFilePath() const;
    std::string GetIpcFilePath() const;
    // Why the last read found no daemon in the pid file (the system's reason
    // it cannot be opened, no lock on it, no number in it); empty otherwise.
    const std::string& GetPidFileProblem() const { return m_pidFile.problem; }

private:
    struct RuntimeFile
    {
        StdioFile file;
        std::unique_ptr<FileLock> lock;
        std::string path;
        std::string problem;
    };

    bool IsWriting() const { return m_mode == ModeWrite || m_mode == ModeWriteLocal; }
    std::uint32_t Process(RuntimeFile& runtimeFile, const std::string& path, std::uint32_t value,
                          std::uint32_t defaultValue, std::uint32_t maximum);
    std::uint32_t Read(RuntimeFile& runtimeFile, std::uint32_t defaultValue, std::uint32_t maximum);
    std::uint32_t Write(RuntimeFile& runtimeFile, std::uint32_t value, std::uint32_t defaultValue);
    void Release(RuntimeFile& runtimeFile);

    std::int32_t m_mode;
    std::int32_t m_pid = 0;
    std::uint16_t m_ipcPort;
    std::uint16_t m_defaultIpcPort;
    RuntimeFile m_pidFile;
    RuntimeFile m_ipcFile;
};

// Builds, refreshes and publishes the process-wide runtime record; the caller
// keeps it alive.
std::shared_ptr<RuntimeInfo> CreateRuntimeInfo(std::int32_t mode, std::uint16_t defaultIpcPort);
// The published record, empty when none exists (any more).
std::shared_ptr<RuntimeInfo> GetRuntimeInfo();

} // namespace qxhelper

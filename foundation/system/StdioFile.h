#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qxhelper
{

// Owner of a C stream that remembers the path it opened and the errno of a
// failed open. Paths are converted to UTF-8 before they reach the system.
class StdioFile
{
public:
    // Open modes: 0 "r", 1 "r+", 2 "w", 3 "w+", 4 "a", 5 "a+".
    enum Mode : std::int32_t
    {
        ModeRead = 0,
        ModeReadUpdate = 1,
        ModeWrite = 2,
        ModeWriteUpdate = 3,
        ModeAppend = 4,
        ModeAppendUpdate = 5,
    };
    // Flag bits: binary stream; descriptor inherited by child processes
    // (otherwise close-on-exec); private file for a root process in a shared
    // folder: no symbolic link is followed, a new file gets mode 0600, and
    // the file must be a regular file owned by the effective user.
    enum Flags : std::int32_t
    {
        FlagBinary = 1,
        FlagInheritable = 2,
        FlagPrivate = 4,
    };

    StdioFile() = default;
    StdioFile(const std::wstring& path, std::int32_t mode, std::int32_t flags = 0);
    StdioFile(const std::string& path, std::int32_t mode, std::int32_t flags = 0);
    ~StdioFile();
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;

    bool Open(const std::wstring& path, std::int32_t mode, std::int32_t flags = 0);
    bool Open(const std::string& path, std::int32_t mode, std::int32_t flags = 0);
    bool Close();
    bool Delete(bool keepOpen);

    bool IsOpen() const { return m_file != nullptr; }
    const std::wstring& GetPath() const { return m_path; }
    std::int32_t GetLastError() const { return m_lastError; }
    std::FILE* GetFile() const { return m_file; }
    int GetDescriptor() const;

    bool SeekToEnd();
    std::int64_t Tell() const;
    void Rewind();
    bool HasError() const;
    bool IsEof() const;
    bool Flush();
    std::size_t Write(const void* data, std::size_t elementSize, std::size_t count);
    bool WriteString(const std::string& text);

    // The stream mode text of an open mode and flags; empty for an unknown mode.
    static std::string ModeString(std::int32_t mode, std::int32_t flags);

private:
    std::wstring m_path;
    std::FILE* m_file = nullptr;
    std::int32_t m_lastError = 0;
};

} // namespace qxhelper

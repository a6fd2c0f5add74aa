#pragma once

#include <cstdint>
#include <string>

namespace qxhelper
{

// Advisory whole-file write lock on a descriptor someone else opened and
// keeps. It only guards against other processes: record locks of one
// process never conflict with each other.
class FileLock
{
public:
    explicit FileLock(int fd);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool IsLocked() const { return m_fd != -1; }
    std::int32_t GetOwnerPid() const { return m_ownerPid; }
    std::int32_t GetErrorNumber() const { return m_errorNumber; }
    std::string GetErrorText() const;

    // Process id of another process whose lock conflicts with a whole-file
    // write lock on fd, 0 when none does. *error receives 0, or the errno of
    // a query that failed itself.
    static std::int32_t GetLockOwner(int fd, std::int32_t* error);

private:
    int m_fd = -1;
    std::int32_t m_ownerPid = 0;
    std::int32_t m_errorNumber = 0;
};

} // namespace qxhelper

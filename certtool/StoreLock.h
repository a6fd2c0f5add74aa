#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

namespace qxcertificate
{
namespace Detail
{

// Exclusive lock of a certificate store: an advisory lock on the file
// ".keysmith.lock" in the store folder, held for the life of the object.
// Two runs on one store would otherwise interleave their writes and leave
// certificates signed by a CA that is not on disk.
class StoreLock
{
public:
    enum class Outcome
    {
        Locked,
        NoFolder,   // the store folder does not exist: nothing to protect
        NotAllowed, // the lock file cannot be made or opened (read-only store)
        Busy,       // another run held the lock for the whole wait
        Failed,
    };

    // Takes the lock, waiting up to wait for another run to finish; tells
    // notice once when it has to wait. The reason of every outcome but
    // Locked is in error.
    static Outcome Acquire(const std::string& folder, std::chrono::milliseconds wait,
                           std::ostream& notice, std::unique_ptr<StoreLock>& lock,
                           std::string& error);

    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    explicit StoreLock(int fd) : m_fd(fd) {}
    int m_fd;
};

} // namespace Detail
} // namespace qxcertificate

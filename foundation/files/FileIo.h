#pragma once

#include <cstddef>

namespace qxfiles
{

// Owns a file descriptor and closes it once.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_fd = other.Release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor; with errno kept as it was.
    void Reset();

private:
    int m_fd = -1;
};

class FileIo
{
public:
    // Writes the whole buffer, continuing after short writes and EINTR.
    // False with errno set when a write fails (a write of 0 bytes counts as
    // a failure with EIO, so a full device never loops for ever). Uses
    // nothing but write(2), so a signal handler may call it.
    static bool WriteAll(int fd, const void* data, std::size_t size);
};

} // namespace qxfiles

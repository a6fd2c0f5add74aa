#pragma once

// Shared helpers of the file layer's tests: a private folder that is removed
// again, folders and files made with given permission bits, and a bounded
// wait for a child process.

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace filestest
{

class Folder
{
public:
    Folder() : m_path(testfiles::MakeTempDir("/tmp/qxfiles-XXXXXX")) {}
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The bits are set after the fact, so that the umask does not trim them.
inline void MakeFolder(const std::string& path, mode_t mode)
{
    ASSERT_EQ(0, ::mkdir(path.c_str(), 0700)) << path;
    ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
}

inline void MakeFile(const std::string& path, mode_t mode, const std::string& content = "x")
{
    testfiles::WriteFile(path, content);
    ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path;
}

inline mode_t Bits(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

inline bool Exists(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

// Waits for a child to end within the time-out (it is killed after that);
// answers its wait status, or -1 when it had to be killed.
inline int WaitChild(pid_t child, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;)
    {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return status;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace filestest

#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/SafeOpen.h"
#include "tests/support/BestOf.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

using filestest::Folder;
using qxfiles::SafeOpen;
using qxfiles::UniqueFd;

namespace
{
constexpr int kLogFlags = O_WRONLY | O_APPEND | O_CREAT;

// Runs open and answers its errno (0 when it succeeded), and how long it took.
template <typename Open>
int ErrnoOf(Open open)
{
    errno = 0;
    UniqueFd fd(open());
    return fd.Valid() ? 0 : errno;
}
} // namespace

TEST(SafeOpen, NoFollowRefusesALinkAndOpensAFile)
{
    Folder folder;
    testfiles::WriteFile(folder / "real", "x");
    ASSERT_EQ(0, ::symlink((folder / "real").c_str(), (folder / "link").c_str()));
    EXPECT_EQ(ELOOP, ErrnoOf([&] { return SafeOpen::NoFollow(folder / "link", O_RDONLY); }));
    UniqueFd fd(SafeOpen::NoFollow(folder / "real", O_RDONLY));
    ASSERT_TRUE(fd.Valid());
    EXPECT_EQ(FD_CLOEXEC, ::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC);
}

// What a root process must not be led to write into, for both open modes.
TEST(SafeOpen, PlantedObjectsAreRefusedAtOnce)
{
    Folder folder;
    ASSERT_EQ(0, ::mkfifo((folder / "fifo").c_str(), 0600));
    testfiles::WriteFile(folder / "victim", "keep");
    ASSERT_EQ(0, ::symlink((folder / "victim").c_str(), (folder / "link").c_str()));
    testfiles::WriteFile(folder / "foreign", "");
    ASSERT_EQ(0, ::chown((folder / "foreign").c_str(), 65534, 65534)) << "needs root";
    const std::string shared = folder / "shared";
    ASSERT_EQ(0, ::mkdir(shared.c_str(), 0777));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 0777));

    struct Case
    {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {folder / "fifo", ENXIO},       // a FIFO without a reader: the open must not wait for one
        {folder / "link", ELOOP},       // a link to a regular file
        {folder / "foreign", EPERM},    // somebody else's file
        {shared + "/log", EPERM},       // a folder everybody may change, without the sticky bit
        {folder.Path(), EISDIR},        // a folder
    };
    for (const auto& c : cases)
    {
        for (bool output : {false, true})
        {
            // A fifo without a reader would never let the open return.
            int error = 0;
            EXPECT_TRUE(testtime::EndsWithin(
                [&]
                {
                    error = ErrnoOf(
                        [&] {
                            return output ? SafeOpen::Output(c.path, kLogFlags, 0644)
                                          : SafeOpen::OwnedFile(c.path, kLogFlags, 0644);
                        });
                },
                std::chrono::seconds(20)))
                << c.path;
            EXPECT_EQ(c.error, error) << c.path << (output ? " (output)" : " (owned)");
        }
    }
    EXPECT_EQ("keep", testfiles::ReadFile(folder / "victim"));
    EXPECT_FALSE(filestest::Exists(shared + "/log"));
}

TEST(SafeOpen, OwnedFileCreatesAndReopensItsOwnFile)
{
    Folder folder;
    const std::string path = folder / "agent.pid";
    {
        UniqueFd fd(SafeOpen::OwnedFile(path, O_RDWR | O_CREAT, 0644));
        ASSERT_TRUE(fd.Valid());
        EXPECT_EQ(0, ::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK);
        EXPECT_EQ(FD_CLOEXEC, ::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC);
    }
    UniqueFd again(SafeOpen::OwnedFile(path, O_RDWR, 0));
    EXPECT_TRUE(again.Valid());
    // A sticky shared folder (like /tmp) is allowed: others cannot replace
    // what is ours there.
    const std::string sticky = folder / "sticky";
    ASSERT_EQ(0, ::mkdir(sticky.c_str(), 0700));
    ASSERT_EQ(0, ::chmod(sticky.c_str(), 01777));
    UniqueFd inSticky(SafeOpen::OwnedFile(sticky + "/file", O_RDWR | O_CREAT, 0600));
    EXPECT_TRUE(inSticky.Valid());
    // A character device is no file to keep.
    EXPECT_EQ(EINVAL, ErrnoOf([] { return SafeOpen::OwnedFile("/dev/null", O_WRONLY, 0); }));
}

// A log may go to a device the operator names, directly or through a link
// that only root could have made, but never through a link others could plant.
TEST(SafeOpen, OutputTakesDevicesTheOperatorNames)
{
    Folder folder;
    ASSERT_EQ(0, ::chmod(folder.Path().c_str(), 0755));
    ASSERT_EQ(0, ::symlink("/dev/null", (folder / "null-link").c_str()));
    const std::string sticky = folder / "sticky";
    ASSERT_EQ(0, ::mkdir(sticky.c_str(), 0700));
    ASSERT_EQ(0, ::chmod(sticky.c_str(), 01777));
    ASSERT_EQ(0, ::symlink("/dev/null", (sticky + "/null-link").c_str()));
    const std::string group = folder / "group";
    ASSERT_EQ(0, ::mkdir(group.c_str(), 0770));
    ASSERT_EQ(0, ::chmod(group.c_str(), 0770));
    ASSERT_EQ(0, ::symlink("/dev/null", (group + "/null-link").c_str()));

    struct Case
    {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"/dev/null", 0},
        {folder / "null-link", 0},
        {sticky + "/null-link", ELOOP},
        {group + "/null-link", ELOOP},
        {folder / "new.log", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.error, ErrnoOf([&] { return SafeOpen::Output(c.path, kLogFlags, 0644); })) << c.path;
        if (c.error == 0)
        {
            UniqueFd fd(SafeOpen::Output(c.path, kLogFlags, 0644));
            EXPECT_TRUE(qxfiles::FileIo::WriteAll(fd.Get(), "line\n", 5)) << c.path;
            EXPECT_EQ(0, ::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK) << c.path;
        }
    }
    EXPECT_EQ(0644u, filestest::Bits(folder / "new.log"));
}

// A service manager hands the agent a socket as its standard output; the path
// /dev/stdout cannot be opened again for a socket, so it must stand for the
// descriptor itself.
TEST(SafeOpen, StandardStreamPathsReachWhatTheProcessWasGiven)
{
    for (const char* path : {"/dev/stdout", "/dev/stderr", "/dev/fd/1", "/proc/self/fd/2"})
    {
        int pair[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::dup2(pair[1], 1);
            ::dup2(pair[1], 2);
            const int fd = SafeOpen::Output(path, kLogFlags, 0644);
            const bool ok = fd >= 0 && qxfiles::FileIo::WriteAll(fd, "journal line\n", 13);
            ::_exit(ok ? 0 : 1);
        }
        ::close(pair[1]);
        const int status = filestest::WaitChild(child);
        char buffer[64] = {};
        const ssize_t got = ::read(pair[0], buffer, sizeof buffer - 1);
        ::close(pair[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
        EXPECT_EQ("journal line\n", std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0)) << path;
    }
    EXPECT_EQ(EBADF, ErrnoOf([] { return SafeOpen::Output("/dev/fd/987", kLogFlags, 0644); }));
}

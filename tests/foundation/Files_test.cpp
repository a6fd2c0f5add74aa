/*
 * Exercises the file helpers against real files below a temporary root that each test makes for
 * itself. The tests act through the helpers, then look at the result with plain system calls, so a
 * wrong answer from a helper cannot hide itself. The lock test adds a second process, steered by
 * text lines, because record locks held by one process do not conflict with each other. Changing a
 * file's owner needs root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "RuntimeTestSupport.h"
#include "foundation/system/FileFunctions.h"
#include "foundation/system/FileLock.h"
#include "foundation/system/FilePerms.h"
#include "foundation/system/StdioFile.h"
#include "foundation/text/TextConversion.h"

using qxhelper::StdioFile;
using qxtest::TempRoot;

namespace
{
std::wstring W(const std::string& path)
{
    return qxstd::FromUtf8(path);
}

// Looks at the entry itself, so a link counts even when its target is gone.
bool Exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists. The zeroed struct makes a failed stat answer 0, which matches none
// of the expected modes.
mode_t Bits(const std::string& path)
{
    struct stat st = {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}
} // namespace

TEST(StdioFile, OpenModesAndDescriptorInheritance)
{
    TempRoot root;
    const std::string path = root / "file";
    struct Case
    {
        std::int32_t mode;
        std::int32_t flags;
        const char* modeText;
        bool closeOnExec;
    };
    // Flag 1 adds the "b" and flag 2 leaves the descriptor inheritable, so 3 does both. The order
    // matters: all cases share one path, and the append and write modes create the file that "r"
    // and "r+" need to find.
    const Case cases[] = {
        {4, 0, "a", true}, {4, 2, "a", false}, {5, 1, "a+b", true}, {3, 3, "w+b", false},
        {2, 0, "w", true}, {0, 0, "r", true},  {1, 0, "r+", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.modeText);
        EXPECT_EQ(c.modeText, StdioFile::ModeString(c.mode, c.flags));
        StdioFile file(path, c.mode, c.flags);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(W(path), file.GetPath());
        EXPECT_EQ(c.closeOnExec, (::fcntl(file.GetDescriptor(), F_GETFD) & FD_CLOEXEC) != 0);
        // A second open of an open object changes nothing.
        EXPECT_FALSE(file.Open(root / "other", 4));
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(W(path), file.GetPath());
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(L"", file.GetPath());
    }
    // The valid modes end at 5; for 6 the mode text is empty and the open fails.
    EXPECT_EQ("", StdioFile::ModeString(6, 0));
    StdioFile bad(path, 6, 0);
    EXPECT_FALSE(bad.IsOpen());
    StdioFile missing(root / "absent", 0, 0);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(ENOENT, missing.GetLastError());
    // Calls on an object that failed to open must answer with zero or false instead of touching a
    // null stream.
    EXPECT_EQ(0, missing.Tell());
    EXPECT_FALSE(missing.Flush());
    EXPECT_EQ(0u, missing.Write("x", 1, 1));
}

TEST(StdioFile, DeleteWhileOpenAndPrivateFiles)
{
    TempRoot root;
    const std::string path = root / "kept";
    StdioFile file(path, 3, 0);
    // Only the name goes away: the stream keeps the unlinked file alive, so writing continues and
    // the position reaches 14, the length of the text.
    ASSERT_TRUE(file.Delete(true));
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.WriteString("still writable"));
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ(14, file.Tell());

    // Private files: created 0600, never through a link, only our own.
    StdioFile created(root / "private", 4, StdioFile::FlagPrivate);
    ASSERT_TRUE(created.IsOpen());
    EXPECT_EQ(0600u, Bits(root / "private"));
    qxtest::WriteFile(root / "target", "keep");
    ASSERT_EQ(0, ::symlink((root / "target").c_str(), (root / "link").c_str()));
    StdioFile throughLink(root / "link", 4, StdioFile::FlagPrivate);
    EXPECT_FALSE(throughLink.IsOpen());
    qxtest::WriteFile(root / "foreign", "");
    // Giving the file to another user makes the open below fail on ownership, although root could
    // open it by its permission bits.
    ASSERT_EQ(0, ::chown((root / "foreign").c_str(), 12345, 12345));
    StdioFile foreign(root / "foreign", 4, StdioFile::FlagPrivate);
    EXPECT_FALSE(foreign.IsOpen());
    EXPECT_EQ("keep", qxtest::ReadFile(root / "target"));
}

TEST(FileFunctions, ExistenceAndTestOpen)
{
    TempRoot root;
    ASSERT_EQ(0, ::symlink((root / "nowhere").c_str(), (root / "dangling").c_str()));
    // The link itself counts as existing, and so does a folder; the missing target does not.
    EXPECT_TRUE(qxhelper::FileExists(W(root / "dangling")));
    EXPECT_TRUE(qxhelper::FileExists(W(root.Path())));
    EXPECT_FALSE(qxhelper::FileExists(W(root / "nowhere")));

    // With true, a file that the probe itself created is removed again, while one that was there
    // before stays with its content. With false the new file remains.
    EXPECT_TRUE(qxhelper::TestOpenFile(W(root / "probe"), 5, true, nullptr));
    EXPECT_FALSE(Exists(root / "probe"));
    qxtest::WriteFile(root / "existing", "content");
    EXPECT_TRUE(qxhelper::TestOpenFile(W(root / "existing"), 5, true, nullptr));
    EXPECT_EQ("content", qxtest::ReadFile(root / "existing"));
    EXPECT_TRUE(qxhelper::TestOpenFile(W(root / "made"), 5, false, nullptr));
    EXPECT_TRUE(Exists(root / "made"));
    std::int32_t error = 0;
    EXPECT_FALSE(qxhelper::TestOpenFile(W(root / "no/such/dir"), 4, true, &error));
    EXPECT_EQ(ENOENT, error);
}

TEST(FileFunctions, ReplaceFileWithinAndAcrossFileSystems)
{
    TempRoot root;
    qxtest::WriteFile(root / "new", "new content");
    qxtest::WriteFile(root / "old", "old content that is longer");
    EXPECT_TRUE(qxhelper::ReplaceFile(W(root / "new"), W(root / "old")));
    EXPECT_EQ("new content", qxtest::ReadFile(root / "old"));
    EXPECT_FALSE(Exists(root / "new"));
    // A missing source must leave the target as the previous replacement left it.
    EXPECT_FALSE(qxhelper::ReplaceFile(W(root / "missing"), W(root / "old")));
    EXPECT_EQ("new content", qxtest::ReadFile(root / "old"));

    struct stat shm;
    struct stat work;
    // The rest needs two file systems, where rename(2) fails with EXDEV and the content has to be
    // copied. The part within one file system has already run when this skips.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(root.Path().c_str(), &work) != 0 || shm.st_dev == work.st_dev)
        GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    const std::string source = "/dev/shm/qxrt-replace-" + std::to_string(::getpid());
    qxtest::WriteFile(source, std::string(200000, 'q'));
    ::chmod(source.c_str(), 0640);
    errno = 0;
    EXPECT_TRUE(qxhelper::ReplaceFile(W(source), W(root / "old")));
    // The failed rename on the way must not show: a successful replacement leaves errno at 0.
    EXPECT_EQ(0, errno);
    EXPECT_EQ(std::string(200000, 'q'), qxtest::ReadFile(root / "old"));
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(0640u, Bits(root / "old"));
    // No temporary file is left beside the target.
    std::size_t entries = 0;
    for (boost::filesystem::directory_iterator it(root.Path()), end; it != end; ++it)
        ++entries;
    // Only "old" may remain, since "new" was moved onto it earlier.
    EXPECT_EQ(1u, entries);
}

TEST(FilePerms, CreatesEmptiesAndKeepsBits)
{
    TempRoot root;
    EXPECT_TRUE(qxhelper::FilePerms::CreateFile(W(root / "secret"), 1));
    EXPECT_EQ(0600u, Bits(root / "secret"));
    EXPECT_TRUE(qxhelper::FilePerms::CreateFile(W(root / "public"), 2));
    EXPECT_EQ(0644u, Bits(root / "public"));

    qxtest::WriteFile(root / "existing", "data");
    ::chmod((root / "existing").c_str(), 0644);
    // An existing file is emptied but keeps its 0644; the kind 1, which gave 0600 above, sets the
    // bits of new files only.
    EXPECT_TRUE(qxhelper::FilePerms::CreateFile(W(root / "existing"), 1));
    EXPECT_EQ("", qxtest::ReadFile(root / "existing"));
    EXPECT_EQ(0644u, Bits(root / "existing"));

    EXPECT_FALSE(qxhelper::FilePerms::CreateFile(W(root / "none"), 0));
    EXPECT_FALSE(Exists(root / "none"));

    qxtest::WriteFile(root / "target", "untouched");
    ASSERT_EQ(0, ::symlink((root / "target").c_str(), (root / "link").c_str()));
    // A link is refused before anything is emptied, so its target keeps its content.
    EXPECT_FALSE(qxhelper::FilePerms::CreateFile(W(root / "link"), 1));
    EXPECT_EQ("untouched", qxtest::ReadFile(root / "target"));
}

TEST(FileLock, ReportsTheOtherHolder)
{
    TempRoot root;
    const std::string path = root / "locked";
    qxtest::PeerProcess peer({"/usr/bin/python3", qxtest::PeerScript("runtime_lock_peer.py"), path + "=x"});
    // The peer reports once it holds the lock, as "locked " and its process id. Trying the lock
    // before that line arrives would be a race.
    const std::string ready = peer.ReadLine();
    ASSERT_EQ(0u, ready.rfind("locked ", 0)) << ready;
    const std::string peerPid = ready.substr(7);

    StdioFile file(path, 1, 0);
    ASSERT_TRUE(file.IsOpen());
    {
        qxhelper::FileLock lock(file.GetDescriptor());
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_EQ("locked by other process (" + peerPid + ")", lock.GetErrorText());
        // Starts at -1 so that the 0 checked below must have been written by the call.
        std::int32_t error = -1;
        EXPECT_EQ(std::stoi(peerPid), qxhelper::FileLock::GetLockOwner(file.GetDescriptor(), &error));
        EXPECT_EQ(0, error);
    }
    peer.Send("release");
    // Waiting for the answer makes sure that the lock is gone before the next attempt.
    ASSERT_EQ("released", peer.ReadLine());
    {
        qxhelper::FileLock lock(file.GetDescriptor());
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_EQ("", lock.GetErrorText());
        peer.Send("getlk " + path);
        EXPECT_EQ(std::to_string(::getpid()), peer.ReadLine());
    }
    peer.Send("getlk " + path);
    // The file is still open here, so it was the end of the lock object's scope that released the
    // lock, not the closing of the descriptor.
    EXPECT_EQ("0", peer.ReadLine());
    peer.Send("quit");
    peer.Finish();

    qxhelper::FileLock bad(-1);
    EXPECT_FALSE(bad.IsLocked());
    EXPECT_EQ("setting lock failed - " + std::to_string(EBADF), bad.GetErrorText());
    std::int32_t error = 0;
    // An owner of 0 alone could also mean that nobody holds the lock; the error number tells the
    // two apart.
    EXPECT_EQ(0, qxhelper::FileLock::GetLockOwner(-1, &error));
    EXPECT_EQ(EBADF, error);
}

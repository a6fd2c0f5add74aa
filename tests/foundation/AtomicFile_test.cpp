/*
 * Tests replacing a file in one step: the new content goes to a temporary beside the target, named
 * after the process number, and is then renamed over it. The cases cover permission bits,
 * ownership, links and the step at which a failure is reported. Others let a reader run during
 * replacements and kill a writer in the middle of its work. Several depend on process-wide state
 * such as the umask and process numbers, and one needs root.
 */
#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "foundation/files/AtomicFile.h"
#include "foundation/files/FileIo.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using filestest::Folder;
using qxfiles::AtomicFile;
using Step = qxfiles::AtomicFile::Step;

namespace
{
// By default the mode is applied exactly. applyUmask narrows it as open(2) would, and keepExisting
// lets the bits of a file already there win over both.
AtomicFile::Options Mode(mode_t mode, bool applyUmask = false, bool keepExisting = false)
{
    AtomicFile::Options options;
    options.mode = mode;
    options.applyUmask = applyUmask;
    options.keepExisting = keepExisting;
    return options;
}

// Sets the umask for one scope. It belongs to the whole process, so without the restore in the
// destructor later tests would create files with other bits.
class Umask
{
public:
    // umask(2) returns the previous mask while setting the new one, so this one call also saves
    // what has to be restored.
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};
} // namespace

TEST(AtomicFile, ReplacesWithTheAskedBitsAndLeavesNoTemporary)
{
    Folder folder;
    const Umask mask(027);
    struct Case
    {
        AtomicFile::Options options;
        mode_t expected;
    };
    const Case cases[] = {
        {Mode(0600), 0600},
        {Mode(0644), 0644},             // exact: the umask does not narrow it
        {Mode(0644, true), 0640},       // as open(2) would create it
        {Mode(0600, true), 0600},
    };
    for (const auto& c : cases)
    {
        const std::string path = folder / "file";
        testfiles::WriteFile(path, "old");
        // None of the cases expects 0666, so bits carried over from the old file would be noticed.
        ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
        const auto result = AtomicFile::Replace(path, "new content", c.options);
        ASSERT_TRUE(result) << result.Describe();
        EXPECT_EQ("new content", testfiles::ReadFile(path));
        EXPECT_EQ(c.expected, filestest::Bits(path)) << std::oct << c.options.mode;
        EXPECT_FALSE(filestest::Exists(AtomicFile::TemporaryPath(path)));
    }
    EXPECT_EQ(folder / "file." + std::to_string(::getpid()), AtomicFile::TemporaryPath(folder / "file"));
}

// A key must never be readable by others, not even while it is written.
TEST(AtomicFile, ContentIsPrivateUntilComplete)
{
    Folder folder;
    const std::string path = folder / "key.pem";
    for (mode_t mode : {0600, 0644, 0444})
    {
        // Starts with a value that no case expects, so the check below also fails if the callback
        // is never run.
        mode_t whileWriting = 07777;
        const auto result = AtomicFile::ReplaceWith(path, Mode(mode), [&](int fd) {
            struct stat info{};
            ::fstat(fd, &info);
            whileWriting = info.st_mode & 07777;
            return qxfiles::FileIo::WriteAll(fd, "secret", 6);
        });
        ASSERT_TRUE(result) << result.Describe();
        // While being written the file has only the owner's part of the mode: 0600 for 0644, and
        // 0400 for 0444. Writing still works with 0400 because the descriptor is already open.
        EXPECT_EQ(mode & 0600, whileWriting) << std::oct << mode;
        EXPECT_EQ(mode, filestest::Bits(path));
    }
}

TEST(AtomicFile, KeepExistingKeepsBitsAndOwner)
{
    Folder folder;
    const std::string path = folder / "client.crt";
    testfiles::WriteFile(path, "old");
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    // Giving a file to another user takes root. The foreign owner is what shows that ownership is
    // copied, since a new file would belong to the caller.
    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534)) << "needs root";
    // Asks for 0600 with the umask, but 0640 must remain because the existing bits take
    // precedence.
    ASSERT_TRUE(AtomicFile::Replace(path, "new", Mode(0600, true, true)));
    struct stat info{};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    EXPECT_EQ(65534u, info.st_uid);
    EXPECT_EQ("new", testfiles::ReadFile(path));
    // A new file takes the asked bits.
    ASSERT_TRUE(AtomicFile::Replace(folder / "fresh", "x", Mode(0600, false, true)));
    EXPECT_EQ(0600u, filestest::Bits(folder / "fresh"));
}

// A link planted at the target name is replaced, never written through; a
// link planted at the temporary name is not followed either.
TEST(AtomicFile, LinksAreReplacedNeverFollowed)
{
    Folder folder;
    const std::string victim = folder / "victim";
    testfiles::WriteFile(victim, "keep");
    const std::string path = folder / "target";
    ASSERT_EQ(0, ::symlink(victim.c_str(), path.c_str()));
    ASSERT_EQ(0, ::symlink(victim.c_str(), AtomicFile::TemporaryPath(path).c_str()));
    ASSERT_TRUE(AtomicFile::Replace(path, "new", Mode(0600)));
    EXPECT_EQ("keep", testfiles::ReadFile(victim));
    EXPECT_EQ("new", testfiles::ReadFile(path));
    struct stat info{};
    // lstat looks at the name itself. With stat a surviving link would pass as a regular file,
    // because it points to one.
    ASSERT_EQ(0, ::lstat(path.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(AtomicFile, FailuresLeaveTheOldFileAndNoTemporary)
{
    Folder folder;
    const std::string path = folder / "file";
    testfiles::WriteFile(path, "old");

    errno = 0;
    auto result = AtomicFile::ReplaceWith(path, Mode(0600), [](int) {
        // The callback reports failure by returning false, and the result takes its error from
        // errno, so errno must still hold the cause at that point.
        errno = ENOSPC;
        return false;
    });
    EXPECT_EQ(Step::Write, result.failed);
    EXPECT_EQ(ENOSPC, result.error);
    EXPECT_TRUE(result.Opened());
    EXPECT_FALSE(result.Written());
    EXPECT_EQ("cannot write file: No space left on device", result.Describe());

    // A folder in place of the file: everything but the rename works.
    ASSERT_EQ(0, ::mkdir((folder / "dir").c_str(), 0700));
    // A file cannot be renamed over a folder, so this reaches the last step with the content fully
    // written. The temporary then has to be removed although writing succeeded.
    ASSERT_EQ(0, ::mkdir((folder / "dir/inner").c_str(), 0700));
    result = AtomicFile::Replace(folder / "dir", "x", Mode(0600));
    EXPECT_EQ(Step::Rename, result.failed);
    EXPECT_TRUE(result.Written());
    EXPECT_FALSE(filestest::Exists(AtomicFile::TemporaryPath(folder / "dir")));

    result = AtomicFile::Replace(folder / "missing/file", "x", Mode(0600));
    EXPECT_EQ(Step::Folder, result.failed);
    EXPECT_EQ(ENOENT, result.error);
    EXPECT_FALSE(result.Opened());

    // A path ending in a slash names no file. No system call failed here, so the description
    // carries no error text.
    result = AtomicFile::Replace(folder.Path() + "/", "x", Mode(0600));
    EXPECT_EQ(Step::Name, result.failed);
    EXPECT_EQ("no file name in path", result.Describe());

    EXPECT_EQ("old", testfiles::ReadFile(path));
    EXPECT_FALSE(filestest::Exists(AtomicFile::TemporaryPath(path)));
}

// Readers see the complete old or the complete new content at every moment,
// and a writer killed at any point leaves one of them too.
TEST(AtomicFile, NeverAPartialFile)
{
    Folder folder;
    const std::string path = folder / "settings.conf";
    // The two contents differ in letter and length, so a mixture or a cut-off version equals
    // neither of them.
    const std::string first(300000, 'a');
    const std::string second(200000, 'b');
    ASSERT_TRUE(AtomicFile::Replace(path, first, Mode(0644)));

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // A reader that opened the file before a rename goes on reading the old one, as its
        // descriptor stays with that file. That is why it sees one complete version.
        while (!stop)
        {
            const std::string seen = testfiles::ReadFile(path);
            if (seen != first && seen != second)
                ++torn;
        }
    });
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(AtomicFile::Replace(path, i % 2 == 0 ? second : first, Mode(0644)));
    stop = true;
    reader.join();
    EXPECT_EQ(0, torn.load());

    for (int round = 0; round < 5; ++round)
    {
        int ready[2];
        ASSERT_EQ(0, ::pipe(ready));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ::close(ready[0]);
            // The child replaces the file until it is killed. It sends one byte after replacement
            // number round, counted from zero, so the signal comes at a different stage each time.
            for (int i = 0;; ++i)
            {
                AtomicFile::Replace(path, i % 2 == 0 ? second : first, Mode(0644));
                if (i == round)
                    (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // Waits until the child has done its replacements. The parent has closed its own write
        // end, so if the child died early this returns 0 instead of blocking.
        ASSERT_EQ(1, ::read(ready[0], &byte, 1));
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        // Reaps the child before the cleanup below. Until then its number still belongs to a
        // zombie process.
        filestest::WaitChild(child);
        const std::string seen = testfiles::ReadFile(path);
        EXPECT_TRUE(seen == first || seen == second) << seen.size() << " bytes";
        // What the killed writer may have left is removed by the next one.
        AtomicFile::RemoveStaleTemporaries(path);
        EXPECT_FALSE(filestest::Exists(path + "." + std::to_string(child)));
    }
}

TEST(AtomicFile, OnlyTemporariesOfEndedProcessesAreStale)
{
    Folder folder;
    const std::string path = folder / "global.conf";
    testfiles::WriteFile(path, "file");
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        ::_exit(0);
    // After the wait the number belongs to no process, which makes it a proper example of a stale
    // one.
    filestest::WaitChild(ended);

    const std::string stale = path + "." + std::to_string(ended);
    const std::string running = path + ".1"; // init runs for ever
    const std::string own = AtomicFile::TemporaryPath(path);
    // Besides the stale file there are five that must stay: two whose process is running, two
    // whose ending is not purely a number, and one that belongs to another target.
    for (const std::string& name : {stale, running, own, path + ".12ab", path + ".bak", folder / "other." + std::to_string(ended)})
        testfiles::WriteFile(name, "left");

    EXPECT_EQ(1, AtomicFile::RemoveStaleTemporaries(path));
    EXPECT_FALSE(filestest::Exists(stale));
    for (const std::string& name : {running, own, path + ".12ab", path + ".bak", folder / "other." + std::to_string(ended)})
        EXPECT_TRUE(filestest::Exists(name)) << name;

    // A leftover that carries our own number is from an earlier process.
    ASSERT_TRUE(AtomicFile::Replace(path, "new", Mode(0600)));
    // RemoveStaleTemporaries kept this file because our process is running; Replace uses the same
    // name for its own temporary and so gets rid of it.
    EXPECT_FALSE(filestest::Exists(own));
    EXPECT_EQ("new", testfiles::ReadFile(path));
}

/*
 * Checks which files can be opened by path when the owner and mode of each folder and link on the
 * way count as well. The tests build small trees of files, folders and links, open paths in them
 * and compare the verdict: the problem, what kind of thing caused it and where it lies. An
 * accepted file is also read through its descriptor, to show that the right one was opened.
 * Further tests cover relative paths and a child process in its own user namespace. Cases with
 * foreign owners need root and are left out or skipped without it.
 */
#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "foundation/files/TrustedOpen.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

using filestest::Folder;
using qxfiles::TrustedOpen;
using OpenProblem = qxfiles::TrustedPath::Problem;
using OpenSubject = qxfiles::TrustedPath::Subject;

namespace
{

// Reads from the current position until read returns 0 or an error, so a failure looks like an
// early end. The descriptor stays open and remains the caller's to close.
std::string ReadAll(int fd)
{
    std::string content;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(n));
    return content;
}

} // namespace

// Every folder from the root down is judged, not only the file's own: the
// test's folder lies in /tmp, a sticky folder others may write, which the
// walk passes because only an entry's owner may move an entry there.
TEST(TrustedOpen, JudgesEveryFolderOnTheWayAndEveryLink)
{
    Folder top;
    filestest::MakeFolder(top / "open", 0755);
    filestest::MakeFolder(top / "open/sub", 0755);
    // Writable by its group. Its subfolder has a strict mode of its own, so a refusal of
    // group/sub/file can only come from this level, and the verdict has to name it.
    filestest::MakeFolder(top / "group", 0775);
    filestest::MakeFolder(top / "group/sub", 0755);
    filestest::MakeFolder(top / "shared", 01777);
    filestest::MakeFolder(top / "shared/sub", 0755);
    filestest::MakeFolder(top / "world", 0777);
    filestest::MakeFolder(top / "world/sub", 0755);
    filestest::MakeFile(top / "open/plain", 0644, "plain");
    filestest::MakeFile(top / "open/everyone", 0666, "everyone");
    filestest::MakeFile(top / "group/file", 0644, "group");
    filestest::MakeFile(top / "group/sub/file", 0644, "deep");
    filestest::MakeFile(top / "shared/file", 0644, "shared");
    filestest::MakeFile(top / "shared/sub/file", 0644, "in shared");
    filestest::MakeFile(top / "world/sub/file", 0644, "in world");
    ASSERT_EQ(0, ::mkfifo((top / "open/fifo").c_str(), 0600));
    ASSERT_EQ(0, ::symlink((top / "open/plain").c_str(), (top / "open/good-link").c_str()));
    // A relative target counts from the folder that holds the link, not from the working folder:
    // ../open/plain leads from open back into open.
    ASSERT_EQ(0, ::symlink("../open/plain", (top / "open/relative-link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "group/file").c_str(), (top / "open/into-group").c_str()));
    ASSERT_EQ(0, ::symlink((top / "open/everyone").c_str(), (top / "open/to-everyone").c_str()));
    ASSERT_EQ(0, ::symlink((top / "nowhere").c_str(), (top / "open/dangling").c_str()));
    // The link names itself, so following it never ends; the call has to give up with ELOOP, which
    // is checked after the table.
    ASSERT_EQ(0, ::symlink("loop", (top / "open/loop").c_str()));
    ASSERT_EQ(0, ::symlink((top / "group").c_str(), (top / "group-link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "open").c_str(), (top / "shared/own-link").c_str()));

    struct Case
    {
        std::string path;
        OpenProblem problem;
        OpenSubject subject;
        // The folder or link target at fault. It is empty when the path itself is at fault, as the
        // caller knows that one already.
        std::string where;
        std::string content; // of the file opened
    };
    // Neighbouring rows differ in one respect. For example, shared/sub/file passes since the
    // sticky folder is only on the way, while shared/file is refused because that folder holds the
    // file. A link into a bad folder is reported as that folder, a link to a bad file as the
    // link's target.
    std::vector<Case> cases = {
        {top / "open/plain", OpenProblem::None, OpenSubject::Itself, "", "plain"},
        {top / "open/sub/../plain", OpenProblem::None, OpenSubject::Itself, "", "plain"},
        {top / "open/everyone", OpenProblem::Writable, OpenSubject::Itself, "", ""},
        {top / "group/file", OpenProblem::Writable, OpenSubject::Folder, top / "group", ""},
        {top / "group/sub/file", OpenProblem::Writable, OpenSubject::Folder, top / "group", ""},
        {top / "world/sub/file", OpenProblem::Writable, OpenSubject::Folder, top / "world", ""},
        // Sticky: fine on the way, not as the file's own folder.
        {top / "shared/sub/file", OpenProblem::None, OpenSubject::Itself, "", "in shared"},
        {top / "shared/file", OpenProblem::Writable, OpenSubject::Folder, top / "shared", ""},
        {top / "shared/own-link/plain", OpenProblem::None, OpenSubject::Itself, "", "plain"},
        {top / "open/good-link", OpenProblem::None, OpenSubject::Itself, "", "plain"},
        {top / "open/relative-link", OpenProblem::None, OpenSubject::Itself, "", "plain"},
        {top / "open/into-group", OpenProblem::Writable, OpenSubject::Folder, top / "group", ""},
        {top / "open/to-everyone", OpenProblem::Writable, OpenSubject::LinkTarget, top / "open/everyone", ""},
        {top / "group-link/sub/file", OpenProblem::Writable, OpenSubject::Folder, top / "group", ""},
        {top / "open/dangling", OpenProblem::Missing, OpenSubject::LinkTarget, top / "nowhere", ""},
        {top / "open/missing", OpenProblem::Missing, OpenSubject::Itself, "", ""},
        {top / "missing/plain", OpenProblem::Missing, OpenSubject::Folder, top / "missing", ""},
        {top / "open/plain/x", OpenProblem::WrongKind, OpenSubject::Folder, top / "open/plain", ""},
        // A FIFO is refused without being opened: the call does not block.
        {top / "open/fifo", OpenProblem::WrongKind, OpenSubject::Itself, "", ""},
        {top / "open/sub", OpenProblem::WrongKind, OpenSubject::Itself, "", ""},
        {top / "open/loop", OpenProblem::Status, OpenSubject::LinkTarget, top / "open/loop", ""},
        {"/", OpenProblem::WrongKind, OpenSubject::Itself, "", ""},
        {"", OpenProblem::Missing, OpenSubject::Itself, "", ""},
    };
    // Owners other than root and this user need root to be made.
    if (::geteuid() == 0)
    {
        // Ownership is given away only after the content is made, and the modes stay strict, so
        // the owner is the one thing that can cause a refusal in these rows.
        filestest::MakeFolder(top / "shared/foreign", 0755);
        filestest::MakeFile(top / "shared/foreign/file", 0644, "foreign");
        filestest::MakeFile(top / "open/foreign", 0644, "foreign");
        ASSERT_EQ(0, ::symlink((top / "open").c_str(), (top / "shared/planted-link").c_str()));
        ASSERT_EQ(0, ::chown((top / "shared/foreign").c_str(), 65534, 65534));
        ASSERT_EQ(0, ::chown((top / "open/foreign").c_str(), 65534, 65534));
        // lchown changes the link itself; chown would follow it and give away the open folder that
        // other rows rely on.
        ASSERT_EQ(0, ::lchown((top / "shared/planted-link").c_str(), 65534, 65534));
        cases.push_back(
            {top / "shared/foreign/file", OpenProblem::ForeignOwner, OpenSubject::Folder, top / "shared/foreign", ""});
        cases.push_back({top / "open/foreign", OpenProblem::ForeignOwner, OpenSubject::Itself, "", ""});
        // Anybody may plant a link in a sticky folder: only one of root's or
        // ours is followed there.
        cases.push_back({top / "shared/planted-link/plain", OpenProblem::ForeignOwner, OpenSubject::Folder,
                         top / "shared/planted-link", ""});
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        const TrustedOpen::Result result = TrustedOpen::File(c.path);
        EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(result.verdict.problem))
            << result.verdict.Describe();
        // The result converts to true exactly when there is no problem, so callers can test it
        // without looking at the verdict.
        EXPECT_EQ(c.problem == OpenProblem::None, static_cast<bool>(result));
        if (!result)
        {
            // Compared for refusals only; in rows that succeed, subject and where are just filled
            // in.
            EXPECT_EQ(static_cast<int>(c.subject), static_cast<int>(result.verdict.subject));
            EXPECT_EQ(c.where, result.verdict.where);
            continue;
        }
        EXPECT_EQ(c.content, ReadAll(result.fd));
        // The descriptor must not leak into programs started later, so the close-on-exec flag has
        // to be set already.
        EXPECT_EQ(FD_CLOEXEC, ::fcntl(result.fd, F_GETFD) & FD_CLOEXEC);
        ::close(result.fd);
    }
    EXPECT_EQ(ELOOP, TrustedOpen::File(top / "open/loop").verdict.error);
    // Stands at the end so that a run without root still checks the other rows before the test
    // reports itself as skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "foreign owners need root; the other cases passed";
}

TEST(TrustedOpen, RelativePathsStartAtTheWorkingFolder)
{
    Folder top;
    filestest::MakeFolder(top / "open", 0755);
    filestest::MakeFolder(top / "group", 0775);
    filestest::MakeFile(top / "open/plain", 0644, "plain");
    filestest::MakeFile(top / "group/file", 0644, "group");
    // A descriptor of the working folder, which brings the process back even though its path was
    // never looked up.
    const int home = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_EQ(0, ::chdir(top.Path().c_str()));
    const TrustedOpen::Result plain = TrustedOpen::File("open/plain");
    const TrustedOpen::Result group = TrustedOpen::File("group/file");
    // Goes back before the first assertion on the results: one that failed earlier would leave the
    // test and strand later tests in the temporary folder.
    EXPECT_EQ(0, ::fchdir(home));
    ::close(home);
    ASSERT_TRUE(plain) << plain.verdict.Describe();
    EXPECT_EQ("plain", ReadAll(plain.fd));
    ::close(plain.fd);
    EXPECT_FALSE(group);
    // The path went in as relative, yet the verdict names the folder by its full path.
    EXPECT_EQ(top / "group", group.verdict.where);
}

// Run by a user under `unshare -r`, what root owns outside the namespace
// shows as the overflow id: the folders above a build tree are still taken
// for root's, while a file stays judged by its own owner.
TEST(TrustedOpen, AUsersNamespaceTakesTheUnmappedRootsFoldersForRoots)
{
    // Also the kernel's usual overflow id, which is shown for owners that a namespace does not
    // map.
    constexpr uid_t kUser = 65534;
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming the namespace's user needs root";
    Folder top;
    // The child gives up root before it opens anything, so others need the right to pass through
    // this folder.
    ASSERT_EQ(0, ::chmod(top.Path().c_str(), 0755));
    filestest::MakeFolder(top / "open", 0755);
    filestest::MakeFolder(top / "group", 0775);
    filestest::MakeFolder(top / "shared", 01777);
    filestest::MakeFile(top / "open/users", 0644);
    filestest::MakeFile(top / "shared/users", 0644);
    filestest::MakeFile(top / "open/roots", 0644);
    filestest::MakeFile(top / "group/users", 0644);
    // These files belong to the child's user, so the ones in group and shared can only be refused
    // for their folder. open/roots stays root's.
    ASSERT_EQ(0, ::chown((top / "open/users").c_str(), kUser, kUser));
    ASSERT_EQ(0, ::chown((top / "group/users").c_str(), kUser, kUser));
    ASSERT_EQ(0, ::chown((top / "shared/users").c_str(), kUser, kUser));

    // A change of user and namespace cannot be undone in the test process, so a child makes it and
    // answers through its exit status. It leaves with _exit, which skips the exit handlers and
    // stream flushing it inherited.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        auto write = [](const char* path, const char* text)
        {
            std::ofstream file(path);
            file << text;
            // The stream is buffered, so a write the kernel rejects shows only after the flush.
            return static_cast<bool>(file.flush());
        };
        // Groups first and the user last: once the process is no longer root, it may not change
        // its groups any more.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
            ::setresuid(kUser, kUser, kUser) != 0)
            ::_exit(9);
        // A process that changed its user may not write its own /proc files
        // until it is made dumpable again (an exec would do that).
        ::prctl(PR_SET_DUMPABLE, 1);
        // 77 tells the parent that the system allows no such namespace, which skips the test
        // instead of failing it.
        if (::unshare(CLONE_NEWUSER) != 0)
            ::_exit(77);
        // An unprivileged process may write gid_map only after setgroups is denied, so the order
        // matters. "0 65534 1" maps one id: 65534 outside is 0 inside. The user's files thus
        // appear as root's, and those of the real root as the overflow id.
        if (!write("/proc/self/setgroups", "deny") || !write("/proc/self/uid_map", "0 65534 1") ||
            !write("/proc/self/gid_map", "0 65534 1"))
            ::_exit(77);
        // One bit per check, so a single status tells which ones failed: 6 would mean the second
        // and the third.
        int faults = 0;
        const TrustedOpen::Result users = TrustedOpen::File(top / "open/users");
        faults |= users ? 0 : 1;
        faults |= TrustedOpen::File(top / "open/roots").verdict.problem == OpenProblem::ForeignOwner ? 0 : 2;
        faults |= TrustedOpen::File(top / "group/users").verdict.problem == OpenProblem::Writable ? 0 : 4;
        faults |= TrustedOpen::File(top / "shared/users").verdict.problem == OpenProblem::Writable ? 0 : 8;
        ::_exit(faults);
    }
    const int status = filestest::WaitChild(child);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << "the child hung or died";
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user namespace could be made here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the user's file below root's folders was refused";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a file of the unmapped root was taken for the namespace's own";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "a folder its group may write passed";
    EXPECT_EQ(WEXITSTATUS(status) & 8, 0) << "a sticky folder others may write held the file";
    // The whole status is compared too, so an exit code with other bits set does not pass
    // unnoticed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

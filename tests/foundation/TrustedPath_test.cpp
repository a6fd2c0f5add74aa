/*
 * Builds small trees of folders, files, links and a fifo in a scratch folder and compares the
 * verdicts of TrustedPath with tables of expected ones. The rows of a table go through one loop,
 * which compares the problem first and, where there is one, which part of the path is at fault and
 * where it lies. The first two tests use Check, which names at most the entry, its folder, its
 * link target or that target's folder; the last uses CheckWholePath, which also blames folders
 * further up. Cases with a foreign owner are added only when running as root, because chown to
 * another user needs it.
 */
#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "foundation/files/TrustedPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using filestest::Folder;
using filestest::MakeFile;
using filestest::MakeFolder;
using qxfiles::TrustedPath;
using Kind = qxfiles::TrustedPath::Kind;
using PathProblem = qxfiles::TrustedPath::Problem;
using Subject = qxfiles::TrustedPath::Subject;

// One rule for the files and folders whose content decides what a root
// process does: owned by root or this user, writable by nobody else, in a
// folder that follows the same rule; a link counts by what it leads to.
TEST(TrustedPath, TellsWhatSomeoneElseCouldChange)
{
    Folder top;
    MakeFolder(top / "closed", 0700);
    MakeFolder(top / "open", 0755);
    MakeFolder(top / "group", 0775);
    MakeFolder(top / "shared", 01777);
    MakeFile(top / "closed/key", 0600);
    MakeFile(top / "closed/crt", 0644);
    MakeFile(top / "closed/everyone", 0666);
    MakeFile(top / "closed/group", 0620);
    MakeFile(top / "shared/planted", 0600);
    MakeFile(top / "open/plain", 0644);
    // Owner, mode and folder of the fifo are all in order, so its type alone can fail it; the
    // table expects WrongKind when a file is asked for.
    ASSERT_EQ(0, ::mkfifo((top / "closed/fifo").c_str(), 0600));
    ASSERT_EQ(0, ::symlink((top / "closed/key").c_str(), (top / "closed/good-link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "closed/everyone").c_str(), (top / "closed/bad-link").c_str()));
    // The link, its folder and the target file (0600) would all pass. Only the folder around the
    // target is open to others, which singles out LinkTargetFolder.
    ASSERT_EQ(0, ::symlink((top / "shared/planted").c_str(), (top / "closed/to-shared").c_str()));
    // Nothing is ever made at "nowhere": the link exists and its target does not. That is Missing
    // with LinkTarget as the subject, while "closed/missing", which has no entry at all, is
    // Missing with Itself.
    ASSERT_EQ(0, ::symlink((top / "nowhere").c_str(), (top / "closed/dangling").c_str()));
    ASSERT_EQ(0, ::symlink((top / "closed").c_str(), (top / "folder-link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "group").c_str(), (top / "group-link").c_str()));

    // One row: the arguments of the call, then the expected verdict. The last two fields are
    // compared only when a problem is expected, so in rows with None they are mere fillers.
    struct Case
    {
        std::string path;
        Kind kind;
        // Asks that a folder give its group and others no access at all: 0755 passes with false
        // but is Open with true, while 0700 passes both ways.
        bool closed;
        PathProblem problem;
        Subject subject;
        // Empty when the named path itself is at fault; otherwise the path of the folder or link
        // target that is.
        std::string where;
    };
    // Each failing row breaks the rule in one place, so the subject is unambiguous. For files,
    // 0644 passes, 0666 fails through the write bits of group and others, and 0620 fails through
    // the group's bit alone.
    std::vector<Case> cases = {
        {top / "closed", Kind::Folder, false, PathProblem::None, Subject::Itself, ""},
        {top / "open", Kind::Folder, false, PathProblem::None, Subject::Itself, ""},
        {top / "group", Kind::Folder, false, PathProblem::Writable, Subject::Itself, ""},
        {top / "shared", Kind::Folder, false, PathProblem::Writable, Subject::Itself, ""},
        // A folder that must be closed (a crash dump's) gives others nothing.
        {top / "closed", Kind::Folder, true, PathProblem::None, Subject::Itself, ""},
        {top / "open", Kind::Folder, true, PathProblem::Open, Subject::Itself, ""},
        {top / "folder-link", Kind::Folder, true, PathProblem::None, Subject::Itself, ""},
        {top / "group-link", Kind::Folder, false, PathProblem::Writable, Subject::LinkTarget, top / "group"},
        {top / "closed/key", Kind::File, false, PathProblem::None, Subject::Itself, ""},
        {top / "closed/crt", Kind::File, false, PathProblem::None, Subject::Itself, ""},
        {top / "open/plain", Kind::File, false, PathProblem::None, Subject::Itself, ""},
        {top / "closed/everyone", Kind::File, false, PathProblem::Writable, Subject::Itself, ""},
        {top / "closed/group", Kind::File, false, PathProblem::Writable, Subject::Itself, ""},
        // Whoever may write the folder may swap the file, sticky bit or not.
        {top / "shared/planted", Kind::File, false, PathProblem::Writable, Subject::Folder, top / "shared"},
        {top / "closed/good-link", Kind::File, false, PathProblem::None, Subject::Itself, ""},
        {top / "closed/bad-link", Kind::File, false, PathProblem::Writable, Subject::LinkTarget,
         top / "closed/everyone"},
        {top / "closed/to-shared", Kind::File, false, PathProblem::Writable, Subject::LinkTargetFolder,
         top / "shared"},
        {top / "closed/dangling", Kind::File, false, PathProblem::Missing, Subject::LinkTarget, top / "nowhere"},
        {top / "closed/missing", Kind::File, false, PathProblem::Missing, Subject::Itself, ""},
        {top / "closed/fifo", Kind::File, false, PathProblem::WrongKind, Subject::Itself, ""},
        {top / "closed", Kind::File, false, PathProblem::WrongKind, Subject::Itself, ""},
        {top / "closed/key", Kind::Folder, false, PathProblem::WrongKind, Subject::Itself, ""},
    };
    // Owners other than root and this user need root to be made.
    if (::geteuid() == 0)
    {
        // The modes are strict enough to pass, so only the owner can fail these.
        // "alien/in-foreign" keeps root as its owner, since chown on a folder does not reach its
        // entries; the fault is then the folder's.
        MakeFolder(top / "foreign", 0700);
        MakeFile(top / "closed/foreign", 0600);
        MakeFolder(top / "alien", 0755);
        MakeFile(top / "alien/in-foreign", 0600);
        // This block runs as root, so an id other than 0 is neither root's nor this user's.
        ASSERT_EQ(0, ::chown((top / "foreign").c_str(), 65534, 65534));
        ASSERT_EQ(0, ::chown((top / "closed/foreign").c_str(), 65534, 65534));
        ASSERT_EQ(0, ::chown((top / "alien").c_str(), 65534, 65534));
        cases.push_back({top / "foreign", Kind::Folder, false, PathProblem::ForeignOwner, Subject::Itself, ""});
        cases.push_back(
            {top / "closed/foreign", Kind::File, false, PathProblem::ForeignOwner, Subject::Itself, ""});
        cases.push_back(
            {top / "alien/in-foreign", Kind::File, false, PathProblem::ForeignOwner, Subject::Folder, top / "alien"});
    }
    for (const auto& c : cases)
    {
        // All rows fail on the same source lines, so the trace is what tells which path was being
        // judged.
        SCOPED_TRACE(c.path);
        const auto verdict = TrustedPath::Check(c.path, c.kind, c.closed);
        // The enums are compared as int so that a failure prints plain numbers.
        EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(verdict.problem));
        // A verdict converts to true exactly when it has no problem.
        EXPECT_EQ(c.problem == PathProblem::None, static_cast<bool>(verdict));
        if (c.problem != PathProblem::None)
        {
            EXPECT_EQ(static_cast<int>(c.subject), static_cast<int>(verdict.subject));
            EXPECT_EQ(c.where, verdict.where);
        }
    }
    // Comes after the loop because GTEST_SKIP leaves the test at once. A failure recorded earlier
    // still counts as a failure.
    if (::geteuid() != 0)
        GTEST_SKIP() << "foreign owners need root; the other cases passed";
}

// The cause as a sentence about the path that was named.
TEST(TrustedPath, DescribesTheCauseAndWhereItLies)
{
    Folder top;
    // The file inside is 0644 and passes by itself, so the descriptions below must blame this
    // folder.
    MakeFolder(top / "shared", 0777);
    MakeFile(top / "shared/crt", 0644);
    MakeFile(top / "everyone", 0666);
    ASSERT_EQ(0, ::symlink((top / "everyone").c_str(), (top / "link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "shared/crt").c_str(), (top / "far").c_str()));
    // The top folder holds "everyone" and both links and is itself judged further down. With 0700
    // it adds no fault of its own to the sentences expected here.
    ASSERT_EQ(0, ::chmod(top.Path().c_str(), 0700));

    EXPECT_EQ("it is writable by its group or by others",
              TrustedPath::Check(top / "everyone", Kind::File).Describe());
    EXPECT_EQ("its folder " + top / "shared" + " is writable by its group or by others",
              TrustedPath::Check(top / "shared/crt", Kind::File).Describe());
    // The two links differ in what is wrong behind them: "link" leads to a file that is itself
    // writable, "far" to a sound file in a writable folder.
    EXPECT_EQ("its link target " + top / "everyone" + " is writable by its group or by others",
              TrustedPath::Check(top / "link", Kind::File).Describe());
    EXPECT_EQ("the folder " + top / "shared" + " of its link target is writable by its group or by others",
              TrustedPath::Check(top / "far", Kind::File).Describe());
    EXPECT_EQ("it does not exist", TrustedPath::Check(top / "none", Kind::File).Describe());
    // The file is also writable by everyone (0666), yet the sentence speaks of its type: the wrong
    // kind is reported ahead of the mode.
    EXPECT_EQ("it is not a folder", TrustedPath::Check(top / "everyone", Kind::Folder).Describe());
    // No problem gives an empty text, not a sentence saying that all is well.
    EXPECT_EQ("", TrustedPath::Check(top.Path(), Kind::Folder).Describe());
    if (::geteuid() != 0)
        GTEST_SKIP() << "a foreign owner needs root";
    ASSERT_EQ(0, ::chown((top / "everyone").c_str(), 65534, 65534));
    // Takes away the 0666 from above, so that the foreign owner is the only fault left to
    // describe.
    ASSERT_EQ(0, ::chmod((top / "everyone").c_str(), 0600));
    EXPECT_EQ("it is owned by user 65534, neither by root nor by the invoking user",
              TrustedPath::Check(top / "everyone", Kind::File).Describe());
}

// What a root process runs by name: every folder on the way counts, since
// whoever may write one of them may put another file in the path's place; a
// sticky folder (as /tmp) keeps its entries to their owners.
TEST(TrustedPath, WholePathJudgesEveryFolderOnTheWay)
{
    // The folders above this one are on the way too, so the rows expecting None hold only if those
    // are owned by root or this user and are either closed to other writers or sticky.
    Folder top;
    MakeFolder(top / "open", 0755);
    MakeFolder(top / "everyone", 0777);
    // Passes by its own mode; only the folder above it fails. A check that stopped at the file's
    // direct folder would miss this.
    MakeFolder(top / "everyone/sub", 0755);
    MakeFolder(top / "group", 0775);
    MakeFolder(top / "sticky", 01777);
    MakeFolder(top / "sticky/sub", 0755);
    // All of these are 0755 and so pass by themselves, which leaves the folders to decide the
    // verdicts.
    for (const char* file : {"open/prog", "everyone/prog", "everyone/sub/prog", "group/prog", "sticky/prog",
                             "sticky/sub/prog"})
        MakeFile(top / file, 0755);
    MakeFile(top / "open/loose", 0775);
    // This link and the next are mirror images: a sound folder leading into a writable one is
    // LinkTargetFolder, a writable folder holding a link to a sound file is Folder.
    ASSERT_EQ(0, ::symlink((top / "everyone/prog").c_str(), (top / "open/to-everyone").c_str()));
    ASSERT_EQ(0, ::symlink((top / "open/prog").c_str(), (top / "everyone/to-open").c_str()));
    // A relative target is read from the folder that holds the link: "open/relative" leads to
    // "open/../open/prog", which is "open/prog".
    ASSERT_EQ(0, ::symlink("../open/prog", (top / "open/relative").c_str()));
    // Each link names the other, so following them never arrives. The walk has to end with Status;
    // Missing would be wrong, as both entries exist.
    ASSERT_EQ(0, ::symlink((top / "open/loop2").c_str(), (top / "open/loop1").c_str()));
    ASSERT_EQ(0, ::symlink((top / "open/loop1").c_str(), (top / "open/loop2").c_str()));
    // Stands in the middle of a path in the table: "open/folder-link/sub/prog" passes through
    // "everyone" without naming it.
    ASSERT_EQ(0, ::symlink((top / "everyone").c_str(), (top / "open/folder-link").c_str()));

    struct Case
    {
        std::string path;
        Kind kind;
        PathProblem problem;
        Subject subject;
        std::string where;
    };
    // "sticky/prog" passes here, while Check calls a file in a 01777 folder Writable. In
    // "open/prog/more" a file stands where a folder is needed, so that file is reported as the
    // Folder of the wrong kind. The last row does not start at the root folder and gets Status.
    std::vector<Case> cases = {
        {top / "open/prog", Kind::File, PathProblem::None, Subject::Itself, ""},
        {top / "open/../open/./prog", Kind::File, PathProblem::None, Subject::Itself, ""},
        {top / "open", Kind::Folder, PathProblem::None, Subject::Itself, ""},
        {top / "sticky/prog", Kind::File, PathProblem::None, Subject::Itself, ""},
        {top / "sticky/sub/prog", Kind::File, PathProblem::None, Subject::Itself, ""},
        {top / "open/relative", Kind::File, PathProblem::None, Subject::LinkTarget, top / "open/prog"},
        {top / "everyone/prog", Kind::File, PathProblem::Writable, Subject::Folder, top / "everyone"},
        // The folder a level up is enough to rename "sub" with the file in it.
        {top / "everyone/sub/prog", Kind::File, PathProblem::Writable, Subject::Folder, top / "everyone"},
        {top / "group/prog", Kind::File, PathProblem::Writable, Subject::Folder, top / "group"},
        {top / "open/loose", Kind::File, PathProblem::Writable, Subject::Itself, ""},
        {top / "open/to-everyone", Kind::File, PathProblem::Writable, Subject::LinkTargetFolder, top / "everyone"},
        // A link in a folder others may write can be pointed elsewhere.
        {top / "everyone/to-open", Kind::File, PathProblem::Writable, Subject::Folder, top / "everyone"},
        {top / "open/folder-link/sub/prog", Kind::File, PathProblem::Writable, Subject::LinkTargetFolder,
         top / "everyone"},
        {top / "everyone", Kind::Folder, PathProblem::Writable, Subject::Itself, ""},
        {top / "open/missing", Kind::File, PathProblem::Missing, Subject::Itself, ""},
        {top / "open/prog/more", Kind::File, PathProblem::WrongKind, Subject::Folder, top / "open/prog"},
        {top / "open", Kind::File, PathProblem::WrongKind, Subject::Itself, ""},
        {top / "open/loop1", Kind::File, PathProblem::Status, Subject::LinkTarget, top / "open/loop1"},
        {"open/prog", Kind::File, PathProblem::Status, Subject::Itself, ""},
    };
    // Owners other than root and this user need root to be made.
    if (::geteuid() == 0)
    {
        MakeFile(top / "open/theirs", 0755);
        MakeFolder(top / "alien", 0755);
        MakeFile(top / "alien/prog", 0755);
        // The sticky bit excuses the folder, not the entry: a foreign owner may still replace what
        // is his, so the file itself is judged.
        MakeFile(top / "sticky/planted", 0755);
        for (const char* path : {"open/theirs", "alien", "sticky/planted"})
            ASSERT_EQ(0, ::chown((top / path).c_str(), 65534, 65534));
        // A link of someone else's in a sticky folder: its owner may point it
        // anywhere.
        ASSERT_EQ(0, ::symlink((top / "open/prog").c_str(), (top / "sticky/their-link").c_str()));
        // lchown changes the link itself. A chown would follow it and give "open/prog" away, which
        // other rows expect to pass.
        ASSERT_EQ(0, ::lchown((top / "sticky/their-link").c_str(), 65534, 65534));
        cases.push_back({top / "sticky/their-link", Kind::File, PathProblem::ForeignOwner, Subject::Itself, ""});
        cases.push_back({top / "open/theirs", Kind::File, PathProblem::ForeignOwner, Subject::Itself, ""});
        cases.push_back({top / "alien/prog", Kind::File, PathProblem::ForeignOwner, Subject::Folder, top / "alien"});
        cases.push_back({top / "sticky/planted", Kind::File, PathProblem::ForeignOwner, Subject::Itself, ""});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto verdict = TrustedPath::CheckWholePath(c.path, c.kind);
        EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(verdict.problem)) << verdict.Describe();
        if (c.problem != PathProblem::None)
        {
            EXPECT_EQ(static_cast<int>(c.subject), static_cast<int>(verdict.subject));
            EXPECT_EQ(c.where, verdict.where);
        }
    }
    // "Its folder" is the one at fault, here two levels above the file, not the direct parent
    // "everyone/sub".
    EXPECT_EQ("its folder " + top / "everyone" + " is writable by its group or by others",
              TrustedPath::CheckWholePath(top / "everyone/sub/prog", Kind::File).Describe());
    if (::geteuid() != 0)
        GTEST_SKIP() << "foreign owners need root; the other cases passed";
}

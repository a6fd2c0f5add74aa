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
    ASSERT_EQ(0, ::mkfifo((top / "closed/fifo").c_str(), 0600));
    ASSERT_EQ(0, ::symlink((top / "closed/key").c_str(), (top / "closed/good-link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "closed/everyone").c_str(), (top / "closed/bad-link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "shared/planted").c_str(), (top / "closed/to-shared").c_str()));
    ASSERT_EQ(0, ::symlink((top / "nowhere").c_str(), (top / "closed/dangling").c_str()));
    ASSERT_EQ(0, ::symlink((top / "closed").c_str(), (top / "folder-link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "group").c_str(), (top / "group-link").c_str()));

    struct Case
    {
        std::string path;
        Kind kind;
        bool closed;
        PathProblem problem;
        Subject subject;
        std::string where;
    };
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
        MakeFolder(top / "foreign", 0700);
        MakeFile(top / "closed/foreign", 0600);
        MakeFolder(top / "alien", 0755);
        MakeFile(top / "alien/in-foreign", 0600);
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
        SCOPED_TRACE(c.path);
        const auto verdict = TrustedPath::Check(c.path, c.kind, c.closed);
        EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(verdict.problem));
        EXPECT_EQ(c.problem == PathProblem::None, static_cast<bool>(verdict));
        if (c.problem != PathProblem::None)
        {
            EXPECT_EQ(static_cast<int>(c.subject), static_cast<int>(verdict.subject));
            EXPECT_EQ(c.where, verdict.where);
        }
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "foreign owners need root; the other cases passed";
}

// The cause as a sentence about the path that was named.
TEST(TrustedPath, DescribesTheCauseAndWhereItLies)
{
    Folder top;
    MakeFolder(top / "shared", 0777);
    MakeFile(top / "shared/crt", 0644);
    MakeFile(top / "everyone", 0666);
    ASSERT_EQ(0, ::symlink((top / "everyone").c_str(), (top / "link").c_str()));
    ASSERT_EQ(0, ::symlink((top / "shared/crt").c_str(), (top / "far").c_str()));
    ASSERT_EQ(0, ::chmod(top.Path().c_str(), 0700));

    EXPECT_EQ("it is writable by its group or by others",
              TrustedPath::Check(top / "everyone", Kind::File).Describe());
    EXPECT_EQ("its folder " + top / "shared" + " is writable by its group or by others",
              TrustedPath::Check(top / "shared/crt", Kind::File).Describe());
    EXPECT_EQ("its link target " + top / "everyone" + " is writable by its group or by others",
              TrustedPath::Check(top / "link", Kind::File).Describe());
    EXPECT_EQ("the folder " + top / "shared" + " of its link target is writable by its group or by others",
              TrustedPath::Check(top / "far", Kind::File).Describe());
    EXPECT_EQ("it does not exist", TrustedPath::Check(top / "none", Kind::File).Describe());
    EXPECT_EQ("it is not a folder", TrustedPath::Check(top / "everyone", Kind::Folder).Describe());
    EXPECT_EQ("", TrustedPath::Check(top.Path(), Kind::Folder).Describe());
    if (::geteuid() != 0)
        GTEST_SKIP() << "a foreign owner needs root";
    ASSERT_EQ(0, ::chown((top / "everyone").c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chmod((top / "everyone").c_str(), 0600));
    EXPECT_EQ("it is owned by user 65534, neither by root nor by the invoking user",
              TrustedPath::Check(top / "everyone", Kind::File).Describe());
}

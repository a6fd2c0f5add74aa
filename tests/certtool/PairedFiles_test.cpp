/*
 * Checks that a certificate and its key are replaced together or not at all. Replace writes the
 * pair, Recover settles what an interrupted replacement left, and IsLeftover tells scratch names
 * from other files. No process is killed: the recovery test writes the files such a run would
 * leave and compares contents, folder listing and report afterwards. What decides is .E.crt.next:
 * without it the old pair stays, with it the new pair wins.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "CertTestSupport.h"
#include "certtool/PairedFiles.h"

// The states a killed pair replacement can leave, and what the next run
// makes of each.

namespace
{

using certtest::Contains;
using certtest::TempDir;
using qxcertificate::Detail::PairedFiles;

// The -A option lists dot files too, so a forgotten scratch file shows up in the exact
// comparisons.
std::string Listing(const std::string& folder)
{
    return certtest::Shell("ls -A " + certtest::Quote(folder)).out;
}

TEST(PairedFiles, ReplacesBothFilesAndLeavesNothingElse)
{
    TempDir dir;
    std::string error;
    ASSERT_TRUE(PairedFiles::Replace(dir.Path(), "E", "crt 1", "key 1", error)) << error;
    // The second call meets an existing pair and has to overwrite both files.
    ASSERT_TRUE(PairedFiles::Replace(dir.Folder(), "E", "crt 2", "key 2", error)) << error;
    EXPECT_EQ(certtest::ReadFile(dir.File("E.crt")), "crt 2");
    EXPECT_EQ(certtest::ReadFile(dir.File("E.key")), "key 2");
    EXPECT_EQ(certtest::Permissions(dir.File("E.key")), 0600u);
    EXPECT_EQ(Listing(dir.Path()), "E.crt\nE.key\n");
    EXPECT_FALSE(PairedFiles::Replace(dir.File("missing"), "E", "c", "k", error));
    // The message names the final file, not a scratch name the caller has never heard of.
    EXPECT_EQ(error, "Can't open \"" + dir.File("missing") + "/E.crt\" for writing, No such file or directory");
}

TEST(PairedFiles, RecoveryCompletesCommittedPairsAndDropsTheRest)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files; // name, content
        std::string crt;                                        // E.crt after recovery
        std::string key;                                        // E.key after recovery
        std::string told;
    };
    // In the row between the renames the key is already in place and only the certificate waits,
    // so the key goes first and recovery has one rename left. In the first-pair row there is no
    // old pair to fall back on, and the new one is still completed.
    const Case cases[] = {
        {"killed before the commit",
         {{"E.crt", "old crt"}, {"E.key", "old key"}, {".E.key.new", "new key"}, {".E.crt.new", "new"}},
         "old crt", "old key", "Removed "},
        {"killed after the commit",
         {{"E.crt", "old crt"}, {"E.key", "old key"}, {".E.key.new", "new key"}, {".E.crt.next", "new crt"}},
         "new crt", "new key", "Repaired "},
        {"killed between the two renames",
         {{"E.crt", "old crt"}, {"E.key", "new key"}, {".E.crt.next", "new crt"}},
         "new crt", "new key", "Repaired "},
        {"first pair, killed after the commit",
         {{".E.key.new", "new key"}, {".E.crt.next", "new crt"}}, "new crt", "new key", "Repaired "},
        {"temporary file of a single write",
         {{"E.crt", "old crt"}, {"E.key", "old key"}, {".E.key.tmp-12-0-99", "half"}}, "old crt",
         "old key", "Removed "},
        {"nothing to do", {{"E.crt", "old crt"}, {"E.key", "old key"}}, "old crt", "old key", ""},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        for (const auto& file : c.files)
            certtest::WriteFile(dir.File(file.first), file.second);
        std::ostringstream report;
        EXPECT_TRUE(PairedFiles::Recover(dir.Path(), report)) << c.what;
        EXPECT_EQ(certtest::ReadFile(dir.File("E.crt")), c.crt) << c.what;
        EXPECT_EQ(certtest::ReadFile(dir.File("E.key")), c.key) << c.what;
        EXPECT_EQ(Listing(dir.Path()), "E.crt\nE.key\n") << c.what;
        // An empty text is contained in every report, so silence needs an exact comparison.
        if (std::string(c.told).empty())
            EXPECT_EQ(report.str(), "") << c.what;
        else
            EXPECT_TRUE(Contains(report.str(), c.told)) << c.what << ": " << report.str();
    }
}

// Only the names the replacement itself makes (a dot, the entry, a scratch
// suffix) are what an interrupted run left: anybody's "x.crt.new" is not,
// and a read-only run must not refuse the store over it.
TEST(PairedFiles, OnlyScratchNamesAreLeftovers)
{
    const struct
    {
        const char* name;
        bool leftover;
    } cases[] = {
        {".E.key.new", true},  {".E.crt.new", true},     {".E.crt.next", true},   {".E.key.tmp-1-2", true},
        {"E.key.new", false},  {"E.crt.next", false},    {"E.crt", false},        {"QuorixAuthority.issued", false},
        {".keysmith.lock", false}, {".", false},         {"x.tmp-1", false},
    };
    // Both marks are needed: ".keysmith.lock" has the dot but no scratch suffix, "x.tmp-1" the
    // suffix but no dot.
    for (const auto& c : cases)
        EXPECT_EQ(PairedFiles::IsLeftover(c.name), c.leftover) << c.name;
}

} // namespace

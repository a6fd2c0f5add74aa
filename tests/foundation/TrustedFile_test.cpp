/*
 * Checks which files a bounded read accepts and what it leaves behind when it refuses. A table
 * pairs paths with rules and the expected problem, often the same file under two rule sets, so
 * that the rule in question decides the outcome. A second test feeds the reading step a pipe,
 * which has no size to check beforehand.
 */
#include <gtest/gtest.h>

#include "FilesTestSupport.h"
#include "foundation/files/TrustedFile.h"
#include "tests/support/BestOf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

using filestest::Folder;
using qxfiles::TrustedFile;
using Problem = qxfiles::TrustedFile::Problem;

namespace
{
// Keeps table rows short. The two flags are easy to swap: Rules(2048, false, true) does not follow
// links and demands a trusted owner.
TrustedFile::Rules Rules(std::size_t maxSize, bool followLinks, bool trustedOwner)
{
    TrustedFile::Rules rules;
    rules.maxSize = maxSize;
    rules.followLinks = followLinks;
    rules.trustedOwner = trustedOwner;
    return rules;
}
} // namespace

TEST(TrustedFile, RefusesWhatIsNoTrustedRegularFileAtOnce)
{
    Folder folder;
    testfiles::WriteFile(folder / "plain", "content\n");
    ASSERT_EQ(0, ::chmod((folder / "plain").c_str(), 0644));
    ASSERT_EQ(0, ::mkfifo((folder / "fifo").c_str(), 0600));
    ASSERT_EQ(0, ::symlink((folder / "plain").c_str(), (folder / "link").c_str()));
    // One byte over the 2048 used in most rows: refused there, but accepted with a bound of 2049,
    // so the bound itself is allowed.
    testfiles::WriteFile(folder / "big", std::string(2049, 'x'));
    testfiles::WriteFile(folder / "group-writable", "x");
    ASSERT_EQ(0, ::chmod((folder / "group-writable").c_str(), 0664));
    testfiles::WriteFile(folder / "foreign", "x");
    ASSERT_EQ(0, ::chown((folder / "foreign").c_str(), 65534, 65534)) << "needs root";
    ASSERT_EQ(0, ::chmod((folder / "foreign").c_str(), 0644));

    struct Case
    {
        std::string path;
        TrustedFile::Rules rules;
        Problem problem;
    };
    const Case cases[] = {
        {folder / "plain", Rules(2048, false, true), Problem::None},
        {folder / "missing", Rules(2048, false, false), Problem::Open},
        {folder / "fifo", Rules(2048, true, false), Problem::NotRegular},
        {"/dev/zero", Rules(2048, true, false), Problem::NotRegular},
        {folder.Path(), Rules(2048, true, false), Problem::NotRegular},
        {folder / "link", Rules(2048, false, false), Problem::Open},
        {folder / "link", Rules(2048, true, false), Problem::None},
        {folder / "big", Rules(2048, false, false), Problem::TooLarge},
        {folder / "big", Rules(2049, false, false), Problem::None},
        {folder / "group-writable", Rules(2048, false, true), Problem::Untrusted},
        {folder / "group-writable", Rules(2048, false, false), Problem::None},
        {folder / "foreign", Rules(2048, false, true), Problem::Untrusted},
        {folder / "foreign", Rules(2048, false, false), Problem::None},
    };
    for (const auto& c : cases)
    {
        // A refused read has to leave the caller's string as it was, which this text makes
        // visible.
        std::string content = "before";
        // A fifo without a writer, or /dev/zero read to its end, would never
        // let the read return.
        TrustedFile::Result result{};
        EXPECT_TRUE(testtime::EndsWithin([&] { result = TrustedFile::Read(c.path, c.rules, content); },
                                         std::chrono::seconds(20)))
            << c.path;
        // Compared as numbers, so a failure prints readable values for the enum.
        EXPECT_EQ(static_cast<int>(c.problem), static_cast<int>(result.problem)) << c.path;
        if (c.problem == Problem::None)
            EXPECT_EQ(testfiles::ReadFile(c.path), content) << c.path;
        else
            EXPECT_EQ("before", content) << c.path;
    }
    std::string content;
    // The table checks only the kind of problem; these two check that the system's error code
    // comes along with it.
    EXPECT_EQ(ELOOP, TrustedFile::Read(folder / "link", Rules(2048, false, false), content).error);
    EXPECT_EQ(ENOENT, TrustedFile::Read(folder / "missing", Rules(2048, false, false), content).error);
}

// A file that grows between the size check and the read is still bounded.
TEST(TrustedFile, ReadOpenStopsAtTheBound)
{
    int ends[2];
    ASSERT_EQ(0, ::pipe(ends));
    // Ten bytes against a bound of 9. The write end is closed next, so a reader would meet the end
    // of the data instead of blocking.
    ASSERT_EQ(10, ::write(ends[1], "0123456789", 10));
    ::close(ends[1]);
    std::string content = "before";
    // The content is one byte too long, so nothing of it is handed over, not even the first 9
    // bytes.
    EXPECT_EQ(Problem::TooLarge, TrustedFile::ReadOpen(ends[0], 9, content).problem);
    EXPECT_EQ("before", content);
    ::close(ends[0]);
}

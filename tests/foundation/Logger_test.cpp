// The logger is one per process, so every case runs its logging in a forked
// child with a logger of its own (qxtest::RunInChild), and the parent checks
// the file the child left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RuntimeTestSupport.h"
#include "foundation/logfile/Logger.h"
#include "foundation/logging/Log.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/Flavour.h"

using qxtest::TempRoot;

namespace
{
// A line is a 23-character time stamp, the process id in five columns, the thread number, two
// blanks and a three-character level mark. The text follows the mark directly, which is why the
// endings checked below begin with the mark.
const std::regex kLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} [ \d]{5} +\d+  (\+\+ |\+  |   |!  |!! |!!!).*$)");

// The configuration tool's set-up below a private root.
void SetUpTool(const TempRoot& root)
{
    // These settings belong to the whole process, so the cases call this inside the forked child.
    // With them the log lands in var/log/halyard below the root.
    qxhelper::Detail::SetSystemRootPrefix(root.Path());
    qxhelper::SetApplicationName(L"halyard");
    qxversion::SetFlavour(29);
}

// The tests' clock in milliseconds, a global so that the clock function needs no capture. A child
// advances only its own copy, so each case starts from this value again.
std::uint64_t g_now = 1000000;

// Keeps the order of the file, which lets the callers check entries by index.
std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    // The length is compared first, because the subtraction would wrap around for a text shorter
    // than its ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
} // namespace

TEST(Logger, LinesHaveTheirLayoutAndStartupEntriesWaitForTheThreshold)
{
    TempRoot root;
    root.MakeDir("var/log/halyard");
    // The child's memory is not visible to the parent, so the thread number travels through a
    // file.
    const std::string threadFile = root / "thread";
    ASSERT_EQ(0, qxtest::RunInChild([&] {
        SetUpTool(root);
        // The entry is made here but written later by the main thread; it must still carry the
        // number of the thread that logged it.
        std::thread other([&] {
            qxhelper::LogMessage(L"early from other thread", 100);
            qxtest::WriteFile(threadFile, std::to_string(static_cast<std::uint64_t>(::pthread_self())));
        });
        other.join();
        // Accepted while logging is not yet set up, then dropped when the waiting entries are
        // measured against the threshold of 100.
        qxhelper::LogMessage(L"early debug", 50);
        qxhelper::SetLogLevel(100);
        qxhelper::SetLoggingEnabled(true);
        qxhelper::LogMessage(L"verbose below threshold", 70);
        qxhelper::LogMessage(L"info at threshold", 100);
        // Set right before each call, since the logger reads errno at that moment. Level 300
        // appends it as "Errorcode=2", level 200 does not, and a value of 0 adds nothing.
        errno = 2;
        qxhelper::LogMessage(L"error with errno", 300);
        errno = 2;
        qxhelper::LogMessage(L"warning with errno", 200);
        errno = 0;
        qxhelper::LogMessage(L"error without errno", 300);
        qxhelper::LogMessage(L"critical", 400);
        // 150 lies between two known levels and gets the blank mark, the same as 100.
        qxhelper::LogMessage(L"unusual level", 150);
        return 0;
    }));

    const std::string path = root / "var/log/halyard/halyard_logfile.log";
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    const auto lines = qxtest::ReadLines(path);
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    // The start line waits with the other early entries and comes out ahead of them.
    EXPECT_TRUE(EndsWith(lines.front(), "   Logger started.")) << lines.front();

    const auto early = LinesWith(lines, "early from other thread");
    ASSERT_EQ(1u, early.size());
    // Five blanks: two between the fields and three that form the mark of level 100.
    EXPECT_NE(std::string::npos, early[0].find(" " + qxtest::ReadFile(threadFile) + "     early from other thread"))
        << early[0];
    EXPECT_TRUE(LinesWith(lines, "early debug").empty());
    EXPECT_TRUE(LinesWith(lines, "verbose below threshold").empty());

    struct Expected
    {
        const char* text;
        const char* ending;
    };
    // Comparing endings also proves that nothing follows the text, such as an error number on the
    // warning.
    const Expected expected[] = {
        {"info at threshold", "   info at threshold"},
        {"error with errno", "!! error with errno, Errorcode=2"},
        {"warning with errno", "!  warning with errno"},
        {"error without errno", "!! error without errno"},
        {"critical", "!!!critical"},
        {"unusual level", "   unusual level"},
    };
    for (const auto& e : expected)
    {
        const auto found = LinesWith(lines, e.text);
        ASSERT_EQ(1u, found.size()) << e.text;
        EXPECT_TRUE(EndsWith(found[0], e.ending)) << found[0];
    }
    // Buffered entries come out in the order they were made.
    EXPECT_LT(std::find(lines.begin(), lines.end(), early[0]), std::find(lines.begin(), lines.end(),
                                                                         LinesWith(lines, "info at threshold")[0]));
}

TEST(Logger, RateLimitWritesSixOfABurstAndCountsTheRest)
{
    TempRoot root;
    root.MakeDir("var/log/halyard");
    ASSERT_EQ(0, qxtest::RunInChild([&] {
        SetUpTool(root);
        // Must be in place before the first entry, so that all times of the case come from g_now.
        qxhelper::Logger::SetClockForTesting([] { return g_now; });
        qxhelper::SetLoggingEnabled(true);
        static const boost::uuids::uuid key = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
        static const boost::uuids::uuid other = {{16, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1}};
        // Entries come at 0 to 60 ms. The first five are plain, the sixth at 50 ms announces the
        // omission, and the seventh is the first one left out.
        for (int i = 0; i < 7; ++i)
        {
            qxhelper::LogRateLimited(200, key, L"burst");
            g_now += 10;
        }
        // Another call site has its own budget.
        qxhelper::LogRateLimited(200, other, L"elsewhere");
        g_now += 4000; // still inside the window of the sixth entry
        // About four seconds after the sixth entry this is still omitted, which makes two. The
        // next call comes 10020 ms after the sixth, is written again and reports both.
        qxhelper::LogRateLimited(200, key, L"burst");
        g_now += 6000;
        qxhelper::LogRateLimited(200, key, L"burst");
        return 0;
    }));
    const auto lines = LinesWith(qxtest::ReadLines(root / "var/log/halyard/halyard_logfile.log"), "burst");
    // Five plain lines, the announcing one and the one with the count make 7 out of 9 calls.
    ASSERT_EQ(7u, lines.size());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(EndsWith(lines[i], "!  burst")) << lines[i];
    EXPECT_TRUE(EndsWith(lines[5], "!  burst -- next log entries will be omitted --")) << lines[5];
    EXPECT_TRUE(EndsWith(lines[6], "!  burst -- 2 previous log entries omitted --")) << lines[6];
    EXPECT_EQ(1u, LinesWith(qxtest::ReadLines(root / "var/log/halyard/halyard_logfile.log"), "elsewhere").size());
}

TEST(Logger, FoldsRepeatsOnlyWhileFoldingIsOnAndTellsWhatIsLeftWhenItEnds)
{
    TempRoot root;
    root.MakeDir("var/log/halyard");
    ASSERT_EQ(0, qxtest::RunInChild(
                     [&]
                     {
                         SetUpTool(root);
                         qxhelper::Logger::SetClockForTesting([] { return g_now; });
                         qxhelper::SetLoggingEnabled(true);
                         for (int i = 0; i < 3; ++i)
                             qxhelper::LogMessage(L"unfolded repeat", 300);
                         // Switched on only after the three equal entries above, which must
                         // therefore all be in the file.
                         qxhelper::Logger::Instance().SetRepeatFolding(60000);
                         // The thousand calls take ten seconds of the test's clock, well inside
                         // the folding time of 60000 ms, so only the first of each of the three
                         // texts is written at once.
                         for (int i = 0; i < 1000; ++i)
                         {
                             errno = 5;
                             qxhelper::LogMessage(L"Command " + std::to_wstring(i % 3) + L" not handled", 300);
                             g_now += 10;
                         }
                         g_now += 60000;
                         // The folding time has passed, so this call is written and brings the
                         // count along.
                         qxhelper::LogMessage(L"Command 1 not handled", 300);
                         for (int i = 0; i < 4; ++i)
                             qxhelper::LogMessage(L"left folded", 200);
                         // Switched off: what is still folded is told.
                         qxhelper::Logger::Instance().SetRepeatFolding(0);
                         qxhelper::LogMessage(L"left folded", 200);
                         return 0;
                     }));
    const auto lines = qxtest::ReadLines(root / "var/log/halyard/halyard_logfile.log");
    EXPECT_EQ(3u, LinesWith(lines, "unfolded repeat").size());
    const auto commands = LinesWith(lines, "not handled");
    ASSERT_EQ(4u, commands.size());
    // The first of each text whole, with the error number of its call.
    EXPECT_TRUE(EndsWith(commands[0], "!! Command 0 not handled, Errorcode=5")) << commands[0];
    EXPECT_TRUE(EndsWith(commands[1], "!! Command 1 not handled, Errorcode=5")) << commands[1];
    EXPECT_TRUE(EndsWith(commands[2], "!! Command 2 not handled, Errorcode=5")) << commands[2];
    // One count covers all three texts: 1001 calls are three whole lines, this one and 997 more.
    EXPECT_NE(std::string::npos, commands[3].find("!! Command 1 not handled (997 more times since)")) << commands[3];
    const auto left = LinesWith(lines, "left folded");
    ASSERT_EQ(3u, left.size());
    EXPECT_TRUE(EndsWith(left[0], "!  left folded")) << left[0];
    // The line with the count stands for one entry itself. Of the four calls one was written whole
    // and three were folded: this line and 2 more.
    EXPECT_TRUE(EndsWith(left[1], "!  left folded (2 more times since)")) << left[1];
    EXPECT_TRUE(EndsWith(left[2], "!  left folded")) << left[2];
}

TEST(Logger, FileChoiceFallsBackAndRefusesLinks)
{
    struct Case
    {
        const char* name;
        bool logFolder;
        // Runs as an unprivileged user, for whom the world-writable folder is
        // still a last resort; root never writes there.
        bool asNobody;
        // Runs in the parent before the fork, so it still has the parent's rights when the child
        // later gives up its own.
        std::function<void(const TempRoot&)> prepare;
        // Empty: no log file anywhere.
        const char* expectedFile;
    };
    // A folder in the place of the log file cannot be opened for writing, not even by root, and so
    // forces the second name.
    const Case cases[] = {
        {"root without a log folder writes no file, not even in tmp", false, false, [](const TempRoot&) {}, ""},
        {"an unprivileged user without a log folder goes to tmp", false, true, [](const TempRoot&) {},
         "tmp/halyard_logfile.log"},
        {"first name unopenable uses the second", true, false,
         [](const TempRoot& r) { r.MakeDir("var/log/halyard/halyard_logfile.log"); },
         "var/log/halyard/halyard_logfile2.log"},
        {"a planted link is not followed", false, true,
         [](const TempRoot& r) {
             qxtest::WriteFile(r / "victim", "precious\n");
             ::symlink((r / "victim").c_str(), (r / "tmp/halyard_logfile.log").c_str());
         },
         "tmp/halyard_logfile2.log"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempRoot root;
        // The modes set below let another user pass through the root and create files in tmp, as
        // in a real world-writable, sticky folder.
        root.MakeDir("tmp");
        ::chmod(root.Path().c_str(), 0755);
        ::chmod((root / "tmp").c_str(), 01777);
        if (c.logFolder)
            root.MakeDir("var/log/halyard");
        c.prepare(root);
        ASSERT_EQ(0, qxtest::RunInChild([&] {
            // The group goes first: once the user id is given up, the process may no longer change
            // its group. The 9 tells the parent that the set-up failed, not the logger.
            if (c.asNobody && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                return 9;
            SetUpTool(root);
            qxhelper::SetLoggingEnabled(true);
            qxhelper::LogMessage(L"where am I", 100);
            return 0;
        }));
        if (*c.expectedFile)
        {
            EXPECT_EQ(1u, LinesWith(qxtest::ReadLines(root / c.expectedFile), "where am I").size());
        }
        else
        {
            EXPECT_FALSE(boost::filesystem::exists(root / "tmp/halyard_logfile.log"));
            EXPECT_FALSE(boost::filesystem::exists(root / "tmp/halyard_logfile2.log"));
            // A relative name, to catch a log that ended up in the working folder.
            EXPECT_FALSE(boost::filesystem::exists("halyard_logfile.log"));
        }
        // The case is recognised by the word "link" in its name; renaming it without that word
        // would drop this check.
        if (std::string(c.name).find("link") != std::string::npos)
        {
            EXPECT_EQ("precious\n", qxtest::ReadFile(root / "victim"));
        }
    }
}

// Choosing the file asks for the user's home folder while the logger holds
// its lock, and that look-up logs when the user has no entry: the line waits
// for the end of the logger's turn instead of taking the lock a second time.
TEST(Logger, WhatItsHelpersLogWhileItHoldsItsLockIsWrittenAfterwards)
{
    constexpr uid_t kNoSuchUser = 54321;
    if (::geteuid() != 0)
        GTEST_SKIP() << "becoming a user without a passwd entry needs root";
    // The case depends on a failing look-up, so a system that knows this user cannot run it.
    if (::getpwuid(kNoSuchUser) != nullptr)
        GTEST_SKIP() << "uid " << kNoSuchUser << " has a passwd entry here";
    TempRoot root;
    root.MakeDir("tmp");
    ::chmod(root.Path().c_str(), 0755);
    ::chmod((root / "tmp").c_str(), 01777);
    ASSERT_EQ(0, qxtest::RunInChild([&] {
        // Group before user, as the right to change the group is lost with the user id.
        if (::setresgid(kNoSuchUser, kNoSuchUser, kNoSuchUser) != 0 ||
            ::setresuid(kNoSuchUser, kNoSuchUser, kNoSuchUser) != 0)
            return 9;
        ::unsetenv("USER");
        ::unsetenv("USERNAME");
        qxhelper::Detail::SetSystemRootPrefix(root.Path());
        qxhelper::SetApplicationName(L"halyard");
        qxversion::SetFlavour(2); // the flavour whose log folder is the user's
        qxhelper::SetLoggingEnabled(true);
        // The first entry makes the logger choose its file, which triggers the look-up under the
        // lock. Taking the lock again in the same thread would hang the child here.
        qxhelper::LogMessage(L"after the look-up", 100);
        return 0;
    })) << "the child hung or failed";
    const auto lines = qxtest::ReadLines(root / "tmp/halyard_logfile.log");
    // The helper's own line must be there too: it is postponed, not dropped.
    EXPECT_FALSE(LinesWith(lines, "SysUser::GetPasswdFromName: getpwuid_r failed for '54321'").empty());
    EXPECT_EQ(1u, LinesWith(lines, "after the look-up").size());
}

// Run as root, the logger takes its folder from settings a peer may set: a
// relative folder would follow the process's working folder, so it is refused.
TEST(Logger, TakesOnlyAbsoluteLogFolders)
{
    TempRoot root;
    root.MakeDir("logs");
    ASSERT_EQ(0, qxtest::RunInChild([&] {
        // No root prefix is set here, because the log folder is given as a full path.
        qxhelper::SetApplicationName(L"halyard");
        const std::wstring absolute = qxstd::FromUtf8(root / "logs/");
        qxhelper::SetLogDirectory(absolute);
        // Checks inside a child answer by exit code, since a failed expectation there would not
        // reach the parent. The numbers differ to show which check failed.
        if (qxhelper::GetLogDirectory() != absolute)
            return 1;
        // Refused, so the folder set before stays in force. The refusal is logged while logging is
        // still off and appears in the file once it is enabled.
        qxhelper::SetLogDirectory(L"relative/logs/");
        if (qxhelper::GetLogDirectory() != absolute)
            return 2;
        qxhelper::SetLoggingEnabled(true);
        qxhelper::LogMessage(L"still here", 100);
        return 0;
    }));
    const auto lines = qxtest::ReadLines(root / "logs/halyard_logfile.log");
    EXPECT_EQ(1u, LinesWith(lines, "refused a log folder that is not an absolute path").size());
    EXPECT_EQ(1u, LinesWith(lines, "still here").size());
}

TEST(Logger, RetriesAnUnopenableFileAfterFiveMinutes)
{
    TempRoot root;
    // Folders occupy both names in the log folder, so the first attempt to open a file fails.
    root.MakeDir("var/log/halyard/halyard_logfile.log");
    root.MakeDir("var/log/halyard/halyard_logfile2.log");
    root.MakeDir("tmp/halyard_logfile.log");
    ASSERT_EQ(0, qxtest::RunInChild([&] {
        SetUpTool(root);
        qxhelper::Logger::SetClockForTesting([] { return g_now; });
        qxhelper::SetLoggingEnabled(true);
        qxhelper::LogMessage(L"lost while failing", 100);
        ::rmdir((root / "var/log/halyard/halyard_logfile.log").c_str());
        // 299000 ms is just short of five minutes: the name is free by now, but no new attempt is
        // made. The next step brings the total to 300001 ms and passes the limit.
        g_now += 299000;
        qxhelper::LogMessage(L"lost before the retry", 100);
        g_now += 1001;
        qxhelper::LogMessage(L"written after the retry", 100);
        return 0;
    }));
    const auto lines = qxtest::ReadLines(root / "var/log/halyard/halyard_logfile.log");
    ASSERT_GE(lines.size(), 2u);
    // The new file opens with a warning about the gap. Entries from the time of failure are not
    // kept for later, as the last check shows.
    EXPECT_TRUE(EndsWith(lines[0], "!  Couldn't access Log-File since startup")) << lines[0];
    EXPECT_TRUE(EndsWith(lines[1], "   written after the retry")) << lines[1];
    EXPECT_TRUE(LinesWith(lines, "lost").empty());
}

TEST(Logger, SettingsChangesBehaveAsDocumented)
{
    TempRoot root;
    root.MakeDir("var/log/halyard");
    ASSERT_EQ(0, qxtest::RunInChild([&] {
        SetUpTool(root);
        qxhelper::LogMessage(L"pending at start", 100);
        qxhelper::SetLoggingEnabled(false); // drops what waited
        qxhelper::LogMessage(L"dropped while off", 400);
        qxhelper::SetMaxLogFileSize(524288); // below 1 MiB: ignored
        // The limit must still be the default of 5 MiB, the same 5 that the function for the
        // default answers below.
        if (qxhelper::Logger::Instance().GetMaxLogFileSize() != (5u << 20))
            return 1;
        qxhelper::SetLoggingEnabled(true);
        qxhelper::SetLoggingPaused(true);
        qxhelper::LogMessage(L"held while paused", 100);
        // Read while still paused: the entry must be held back now, yet appear after the pause,
        // ahead of the later one.
        if (qxtest::ReadFile(root / "var/log/halyard/halyard_logfile.log").find("held") != std::string::npos)
            return 2;
        qxhelper::SetLoggingPaused(false);
        qxhelper::LogMessage(L"after pause", 100);
        if (qxhelper::GetDefaultMaxLogFileSizeMB() != 5)
            return 3;
        return 0;
    }));
    const auto lines = qxtest::ReadLines(root / "var/log/halyard/halyard_logfile.log");
    EXPECT_TRUE(LinesWith(lines, "pending at start").empty());
    // The start line was waiting with the other early entries and is dropped with them when
    // logging is switched off.
    EXPECT_TRUE(LinesWith(lines, "Logger started.").empty());
    EXPECT_TRUE(LinesWith(lines, "dropped while off").empty());
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(EndsWith(lines[0], "held while paused"));
    EXPECT_TRUE(EndsWith(lines[1], "after pause"));
}

TEST(Logger, LargeFileIsMovedAsideToTheOldName)
{
    TempRoot root;
    root.MakeDir("var/log/halyard");
    ASSERT_EQ(0, qxtest::RunInChild([&] {
        SetUpTool(root);
        qxhelper::SetMaxLogFileSize(1u << 20);
        qxhelper::SetLoggingEnabled(true);
        const std::wstring filler(1000, L'x');
        // 1100 entries of 1000 characters exceed 1048576 bytes even without their leading fields,
        // so the file is moved once; the remainder is far too small for a second move.
        for (int i = 0; i < 1100; ++i)
            qxhelper::LogMessage(filler, 100);
        // A second writer that saw the file too large before the first one
        // moved it aside: the new, small file stays where it is.
        qxhelper::Logger::Instance().fileTooLarge();
        qxhelper::LogMessage(L"newest line", 100);
        return 0;
    }));
    const std::string current = root / "var/log/halyard/halyard_logfile.log";
    const std::string old = root / "var/log/halyard/halyard_logfile_OLD.log";
    // The move comes only after the limit is crossed, so the old file is larger than 1 MiB. A
    // second move would have put the small file under this name.
    EXPECT_GT(boost::filesystem::file_size(old), 1u << 20);
    EXPECT_LT(boost::filesystem::file_size(current), 1u << 20);
    EXPECT_TRUE(EndsWith(qxtest::ReadLines(current).back(), "newest line"));
}

TEST(Logger, SignalContextLineMatchesOrdinaryLines)
{
    TempRoot root;
    root.MakeDir("var/log/halyard");
    ASSERT_EQ(0, qxtest::RunInChild([&] {
        SetUpTool(root);
        qxhelper::SetLogLevel(100);
        qxhelper::SetLoggingEnabled(true);
        qxhelper::LogMessage(L"ordinary", 100);
        qxhelper::Logger::Instance().WriteFromSignalHandler(100, "Process received fatal SIGSEGV");
        // The signal path applies the threshold as well: 70 is below 100 and leaves no line.
        qxhelper::Logger::Instance().WriteFromSignalHandler(70, "below threshold");
        return 0;
    }));
    const auto all = qxtest::ReadLines(root / "var/log/halyard/halyard_logfile.log");
    ASSERT_EQ(3u, all.size()); // "Logger started.", the ordinary line, the signal line
    // Skips the start line, so that index 0 is the ordinary entry and index 1 the one from the
    // signal path.
    const std::vector<std::string> lines(all.begin() + 1, all.end());
    EXPECT_TRUE(std::regex_match(lines[1], kLine)) << lines[1];
    EXPECT_TRUE(EndsWith(lines[1], "   Process received fatal SIGSEGV"));
    // Same pid and thread fields, and a time stamp in the same local minute
    // (the signal path works out local time by itself).
    const std::size_t fields = lines[0].find("ordinary") - 23;
    // The comparison starts behind the 23 characters of the time stamp and runs up to the text. It
    // takes in the level mark too, which agrees because both entries have level 100.
    EXPECT_EQ(lines[0].substr(23, fields), lines[1].substr(23, fields));
    // Fifteen characters cover the date, the hour and the tens digit of the minute.
    EXPECT_EQ(lines[0].substr(0, 15), lines[1].substr(0, 15));
}

// The other cases rely on it: what the parent logged before its logging was
// set up waits in the parent's logger, and must not reach the child's file.
TEST(Logger, AForkedTestChildStartsWithALoggerOfItsOwn)
{
    qxhelper::LogMessage(L"waiting in the parent", 100);
    TempRoot root;
    root.MakeDir("var/log/halyard");
    ASSERT_EQ(0, qxtest::RunInChild(
                     [&]
                     {
                         SetUpTool(root);
                         qxhelper::SetLoggingEnabled(true);
                         qxhelper::LogMessage(L"from the child", 100);
                         return 0;
                     }));
    const auto lines = qxtest::ReadLines(root / "var/log/halyard/halyard_logfile.log");
    // A fork copies the parent's memory, waiting entries included; had the child kept that logger,
    // the parent's line would be a third one here.
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(EndsWith(lines[0], "   Logger started.")) << lines[0];
    EXPECT_TRUE(EndsWith(lines[1], "   from the child")) << lines[1];
}

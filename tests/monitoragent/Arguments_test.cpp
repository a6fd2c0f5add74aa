// The agent's command line, parsed in-process: which command lines let the
// agent start and with which configuration file.
#include "monitoragent/Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct ArgumentsRow
{
    std::vector<std::string> words;
    bool starts;
    std::string confFile;
    bool nonDaemon;
};

// For refused rows confFile is not compared, but nonDaemon is: "-d -q" fails on -q after -d has
// already been taken. "test.conf -d" expects true as well, so options behind a stray word must
// still be read.
TEST(Arguments, WithoutConfFileTheInstalledOneIsRead)
{
    const std::string installed = "/etc/telltale.conf";
    const ArgumentsRow rows[] = {
        {{}, false, "", false},
        {{"-d"}, true, installed, true},
        {{"-r"}, true, installed, false},
        {{"--non-daemon"}, true, installed, true},
        {{"-C", "/x.conf", "-d"}, true, "/x.conf", true},
        {{"--conf-file=/x.conf"}, true, "/x.conf", false},
        {{"-C", "/a.conf", "-C", "/b.conf"}, true, "/b.conf", false},
        // An empty path is a mistake, not a request for the default.
        {{"-C", ""}, false, "", false},
        {{"-d", "-C", "/a.conf", "-C", ""}, false, "", true},
        {{"-d", "-q"}, false, "", true},
        // A path without -C (the -C forgotten) is refused, wherever it stands.
        {{"-d", "test.conf"}, false, "", true},
        {{"test.conf", "-d"}, false, "", true},
        {{"-C", "/x.conf", "extra"}, false, "", false},
    };
    for (const ArgumentsRow& row : rows)
    {
        // Owns the writable characters argv points to. It is complete before the first pointer is
        // taken, because growing it later could move the strings.
        std::vector<std::string> storage = {"telltale"};
        storage.insert(storage.end(), row.words.begin(), row.words.end());
        std::vector<char*> argv;
        std::string shown;
        for (std::string& word : storage)
        {
            argv.push_back(word.data());
            shown += "[" + word + "]";
        }
        // Ends the array as main's argv does, outside the count: for "-d" the count is 2 and argv
        // has 3 entries.
        argv.push_back(nullptr);
        Arguments arguments;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool starts = arguments.ProcessArguments(static_cast<int>(storage.size()), argv.data());
        // Ends the capture and drops the text; the checks concern standard output alone, which is
        // empty on a start and holds the usage on a refusal.
        testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(starts, row.starts) << shown;
        EXPECT_EQ(arguments.GetNonDaemon(), row.nonDaemon) << shown;
        if (row.starts)
        {
            EXPECT_EQ(arguments.GetAgentConfFile(), row.confFile) << shown;
            EXPECT_EQ(out, "") << shown;
        }
        else
        {
            EXPECT_NE(out.find("Usage: "), std::string::npos) << shown << out;
        }
    }
}
} // namespace

/*
 * Checks how AgentConfig reads its configuration file: which line of a key counts, how a line is
 * split into key and value, when a set is complete, and what is printed. Most tests build the
 * file's text from kComplete or from a list of their own that leaves one key open, and pass it to
 * LoadText. That writes a temporary file, runs Load with both output streams captured, and leaves
 * the result, the texts and the configuration in a Loaded for the checks. Tests about the path
 * itself call Load directly and capture the streams themselves.
 */
#include "AgentTestSupport.h"

#include "monitoragent/AgentConfig.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <sys/stat.h>

using agenttest::TempDir;
using agenttest::WriteFile;

namespace
{
const char* const kComplete = "LOGFILE /l\n"
                              "PIDFILE /p\n"
                              "SYSTEMMONITORS /s\n"
                              "OLDSYSTEMMONITORS /o\n"
                              "DEFAULTSYSTEMMONITORS /d\n"
                              "CONNECTORCONFFILE /c\n"
                              "LOGFILEMAXSIZE 1000\n";

// What one call of LoadText leaves behind. The result has no value before that call; the path is
// kept because warnings and error texts contain it.
struct Loaded
{
    bool result;
    std::string output;
    std::string errors; // standard error
    std::string path;
    AgentConfig config;
};

void LoadText(const std::string& text, Loaded& loaded)
{
    TempDir dir;
    loaded.path = dir / "agent.conf";
    WriteFile(loaded.path, text);
    // GoogleTest allows one capture per stream at a time, so both are ended below before the
    // function returns and a test can load again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loaded.result = loaded.config.Load(loaded.path);
    loaded.errors = testing::internal::GetCapturedStderr();
    loaded.output = testing::internal::GetCapturedStdout();
}
} // namespace

TEST(AgentConfig, CompleteFileGivesEveryValue)
{
    Loaded loaded;
    LoadText(std::string(kComplete) + "LOGLEVEL 3\n", loaded);
    EXPECT_TRUE(loaded.result);
    const auto& config = loaded.config;
    EXPECT_EQ(config.GetLogFile(), "/l");
    EXPECT_EQ(config.GetLockFile(), "/p");
    EXPECT_EQ(config.GetSystemMonitors(), "/s");
    EXPECT_EQ(config.GetOldSystemMonitors(), "/o");
    EXPECT_EQ(config.GetDefaultSystemMonitors(), "/d");
    EXPECT_EQ(config.GetConnectorConfFile(), "/c");
    EXPECT_EQ(config.GetLogFileMaxSize(), 1000u);
    EXPECT_EQ(config.GetLogLevel(), 3);
    // The summary has an order of its own: the level comes second although LOGLEVEL is the last
    // line of the file. Labels are right-aligned to 25 characters, followed by a tab.
    EXPECT_EQ(loaded.output, "Current configuration:\n\n"
                             "                Log File:\t/l\n"
                             "               Log Level:\t3\n"
                             "                PID File:\t/p\n"
                             "         System Monitors:\t/s\n"
                             "     Old System Monitors:\t/o\n"
                             " Default System Monitors:\t/d\n"
                             "     Connector Conf File:\t/c\n"
                             "     Log file's Max size:\t1000\n");
}

// Every key appears twice with different values, so a key that took its last line instead would
// show. The text has all required keys, so repeats alone do not make Load fail.
TEST(AgentConfig, FirstOccurrenceOfEachKeyWins)
{
    Loaded loaded;
    LoadText("LOGFILE /first-log\nLOGFILE /second-log\n"
             "LOGLEVEL 2\nLOGLEVEL 5\n"
             "PIDFILE /first-pid\nPIDFILE /second-pid\n"
             "SYSTEMMONITORS /first-s\nSYSTEMMONITORS /second-s\n"
             "OLDSYSTEMMONITORS /first-o\nOLDSYSTEMMONITORS /second-o\n"
             "DEFAULTSYSTEMMONITORS /first-d\nDEFAULTSYSTEMMONITORS /second-d\n"
             "CONNECTORCONFFILE /first-c\nCONNECTORCONFFILE /second-c\n"
             "LOGFILEMAXSIZE 10\nLOGFILEMAXSIZE 20\n",
             loaded);
    EXPECT_TRUE(loaded.result);
    EXPECT_EQ(loaded.config.GetLogFile(), "/first-log");
    EXPECT_EQ(loaded.config.GetLogLevel(), 2);
    EXPECT_EQ(loaded.config.GetLockFile(), "/first-pid");
    EXPECT_EQ(loaded.config.GetSystemMonitors(), "/first-s");
    EXPECT_EQ(loaded.config.GetOldSystemMonitors(), "/first-o");
    EXPECT_EQ(loaded.config.GetDefaultSystemMonitors(), "/first-d");
    EXPECT_EQ(loaded.config.GetConnectorConfFile(), "/first-c");
    EXPECT_EQ(loaded.config.GetLogFileMaxSize(), 10u);
}

TEST(AgentConfig, LineForms)
{
    struct Case
    {
        const char* name;
        const char* lines; // added after the complete set, which has no LOGLEVEL and CONNECTORCONFFILE first
        int32_t level;
        std::string logFile;
    };
    // A level of -1 counts as not set yet, so -1 followed by 6 gives 6. A level of 0 is a real
    // value: "abc" reads as 0 and the later 6 is ignored. If no line sets the level, it ends as 0.
    const Case cases[] = {
        {"unset level becomes 0", "", 0, "/l"},
        {"level -1 is replaced by a later value", "LOGLEVEL -1\nLOGLEVEL 6\n", 6, "/l"},
        {"level text without digits reads 0 and holds", "LOGLEVEL abc\nLOGLEVEL 6\n", 0, "/l"},
        {"level reads up to the first non-digit", "LOGLEVEL  +4x\n", 4, "/l"},
        {"trailing blanks, tab and CR are not part of the value", "LOGLEVEL 5 \t\r\n", 5, "/l"},
    };
    for (const auto& c : cases)
    {
        Loaded loaded;
        // The case's lines stand before the complete set. The set has no LOGLEVEL, so they alone
        // decide the level, and the result stays true in each case.
        LoadText(std::string(c.lines) + kComplete, loaded);
        EXPECT_TRUE(loaded.result) << c.name;
        EXPECT_EQ(loaded.config.GetLogLevel(), c.level) << c.name;
        EXPECT_EQ(loaded.config.GetLogFile(), c.logFile) << c.name;
    }
}

TEST(AgentConfig, KeysAndValuesAreSeparatedByWhiteSpaceOnly)
{
    struct Case
    {
        const char* name;
        const char* line;
        std::string logFile;
    };
    // An empty logFile means that the line must set nothing. The equals sign is no separator:
    // "LOGFILE = /x" gives "= /x", since the value starts at the first character after the white
    // space and keeps all up to the trailing blanks.
    const Case cases[] = {
        {"equals sign after the key starts the value", "LOGFILE=/x\n", "=/x"},
        {"equals sign with blanks is part of the value", "LOGFILE = /x\n", "= /x"},
        {"blanks and tabs before the value are skipped", "   LOGFILE \t /x  \r\n", "/x"},
        {"comment in the first column", "#LOGFILE /x\n", ""},
        {"indented comment has an empty key", "   #LOGFILE /x\n", ""},
        {"key alone is skipped", "LOGFILE\n", ""},
        {"key with blanks only is skipped", "LOGFILE   \n", ""},
        {"keys are case-sensitive", "logfile /x\n", ""},
        {"a longer key is another key", "LOGFILEX /x\n", ""},
        {"value keeps inner blanks", "LOGFILE /a b\n", "/a b"},
        {"last line without a line end", "LOGFILE /x", "/x"},
    };
    for (const auto& c : cases)
    {
        Loaded loaded;
        // LOGFILE missing from the rest, so only the case's line can set it.
        LoadText(std::string(c.line) + (c.line[std::string(c.line).size() - 1] == '\n' ? "" : "\n") +
                     "PIDFILE /p\nSYSTEMMONITORS /s\nOLDSYSTEMMONITORS /o\nDEFAULTSYSTEMMONITORS /d\n"
                     "CONNECTORCONFFILE /c\nLOGFILEMAXSIZE 1\n",
                 loaded);
        EXPECT_EQ(loaded.config.GetLogFile(), c.logFile) << c.name;
        // The other six required keys are present, so the result depends on LOGFILE alone: true
        // exactly when the line gave it a value.
        EXPECT_EQ(loaded.result, !c.logFile.empty()) << c.name;
    }
}

TEST(AgentConfig, MaximumSize)
{
    struct Case
    {
        const char* name;
        const char* lines;
        uint64_t size;
        bool result;
    };
    // For the size, 0 plays the part that -1 plays for the level: it means not set, so a later
    // positive value replaces it and 0 alone leaves the set incomplete. Negative numbers wrap
    // modulo 2^64: -1 becomes UINT64_MAX and -2 one less. Being nonzero, they count as set.
    const Case cases[] = {
        {"zero is replaced by a later positive value", "LOGFILEMAXSIZE 0\nLOGFILEMAXSIZE 4096\n", 4096, true},
        {"negative is widened to a huge size", "LOGFILEMAXSIZE -1\n", UINT64_MAX, true},
        {"negative -2", "LOGFILEMAXSIZE -2\n", UINT64_MAX - 1, true},
        {"zero alone makes the set incomplete", "LOGFILEMAXSIZE 0\n", 0, false},
        {"missing makes the set incomplete", "", 0, false},
    };
    for (const auto& c : cases)
    {
        Loaded loaded;
        LoadText(std::string(c.lines) +
                     "LOGFILE /l\nPIDFILE /p\nSYSTEMMONITORS /s\nOLDSYSTEMMONITORS /o\n"
                     "DEFAULTSYSTEMMONITORS /d\nCONNECTORCONFFILE /c\n",
                 loaded);
        EXPECT_EQ(loaded.config.GetLogFileMaxSize(), c.size) << c.name;
        EXPECT_EQ(loaded.result, c.result) << c.name;
    }
}

// Removes one required key at a time. Load must return false and still print the summary, so that
// the reader can see which value is absent.
TEST(AgentConfig, EveryRequiredKeyIsNeededButTheSummaryIsPrinted)
{
    const char* required[] = {"LOGFILE", "PIDFILE", "SYSTEMMONITORS", "OLDSYSTEMMONITORS", "DEFAULTSYSTEMMONITORS",
                              "CONNECTORCONFFILE", "LOGFILEMAXSIZE"};
    for (const char* missing : required)
    {
        std::string text;
        std::istringstream lines(kComplete);
        // Keeps the lines that do not begin with the missing key and a space. The space matters:
        // without it, removing LOGFILE would remove LOGFILEMAXSIZE as well. Matching at position 0
        // keeps OLDSYSTEMMONITORS when SYSTEMMONITORS is removed. getline drops the line end, so
        // it is added again.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(std::string(missing) + " ", 0) != 0)
                text += line + "\n";
        Loaded loaded;
        LoadText(text, loaded);
        EXPECT_FALSE(loaded.result) << missing;
        EXPECT_NE(loaded.output.find("Current configuration:"), std::string::npos) << missing;
        // An absent path is shown as N/A, but the size is a number and is shown as 0.
        if (std::string(missing) != "LOGFILEMAXSIZE")
            EXPECT_NE(loaded.output.find("N/A"), std::string::npos) << missing;
        else
            EXPECT_NE(loaded.output.find("Log file's Max size:\t0\n"), std::string::npos);
    }
}

TEST(AgentConfig, LongLineArrivesInPieces)
{
    // 1023 characters are read at a time; the rest of the line is parsed as a
    // line of its own, so a key hidden at position 1023 is seen.
    std::string line = "COMMENTKEY " + std::string(1023 - 11, 'x') + "LOGFILE /piece\n";
    // "COMMENTKEY " has 11 characters and 1012 times x follow, so the first piece is exactly 1023
    // characters long and the second starts with LOGFILE. Another key in front needs its own
    // length in place of the 11. The result of Load is not checked, as the set is incomplete.
    Loaded loaded;
    LoadText(line + "PIDFILE /p\n", loaded);
    EXPECT_EQ(loaded.config.GetLogFile(), "/piece");
}

TEST(AgentConfig, MissingFileOrPathFailsWithoutSummary)
{
    // The cause goes to standard error, where the journal and the person at
    // the terminal look; no summary on standard output.
    AgentConfig config;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config.Load("/nonexistent-folder/agent.conf"));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(errors, "Can not open main configuration file for reading, No such file or directory\n"
                      "Main configuration file: /nonexistent-folder/agent.conf\n");

    // The earlier capture ended when its text was fetched, so the second call needs a new one. An
    // empty path has a message of its own, without the line that names the file.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(config.Load(""));
    errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "Empty configuration file path\n");
}

// A FIFO or a device under the configured name is refused at once: the start
// must neither wait for a writer nor read without end.
TEST(AgentConfig, NonRegularFilesAreRefusedAtOnce)
{
    TempDir dir;
    const std::string fifo = dir / "agent.conf";
    // The mode lets the owner read the FIFO, so the refusal comes from the kind of file and not
    // from missing permission. Nothing ever opens it for writing, so an ordinary blocking open for
    // reading would hang the test here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")})
    {
        AgentConfig config;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(config.Load(path)) << path;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Can not open main configuration file for reading, not a regular file\n"
                  "Main configuration file: " +
                      path + "\n");
    }
}

// "echo 'LOGLEVEL 7' >> telltale.conf" changes nothing, as the first line of a
// key wins: a key repeated with another value is named on standard error with
// the line that counts. The same value again is no news.
TEST(AgentConfig, RepeatedKeysWithAnotherValueAreNamed)
{
    struct Case
    {
        const char* name;
        std::string text; // after the complete file's seven lines
        std::vector<std::string> warnings;
    };
    const std::string note = " is given more than once with different values; ";
    const Case cases[] = {
        {"appended level",
         "LOGLEVEL 1\nLOGLEVEL 7\n",
         {"LOGLEVEL" + note + "line 8 counts (the first line of a key wins): LOGLEVEL 1"}},
        {"same value twice", "LOGLEVEL 1\nLOGLEVEL 01\nLOGFILE /l\n", {}},
        {"-1 is no value yet",
         "LOGLEVEL -1\nLOGLEVEL 6\n",
         {"LOGLEVEL" + note + "line 9 counts (the first line of a key wins): LOGLEVEL 6"}},
        {"a later 0 does not count",
         "LOGFILEMAXSIZE 0\n",
         {"LOGFILEMAXSIZE" + note + "line 7 counts (the first line of a key wins): LOGFILEMAXSIZE 1000"}},
        {"paths",
         "PIDFILE /q\nCONNECTORCONFFILE /d\n",
         {"CONNECTORCONFFILE" + note + "line 6 counts (the first line of a key wins): CONNECTORCONFFILE /c",
          "PIDFILE" + note + "line 2 counts (the first line of a key wins): PIDFILE /p"}},
        {"unknown keys are not watched", "OTHER 1\nOTHER 2\n", {}},
    };
    for (const auto& c : cases)
    {
        Loaded loaded;
        LoadText(std::string(kComplete) + c.text, loaded);
        std::vector<std::string> expected;
        std::string printed;
        for (const auto& warning : c.warnings)
        {
            // The path is known only after LoadText has made its temporary folder, so the full
            // texts are put together here and the cases hold just the part after it.
            expected.push_back("Main configuration file " + loaded.path + ": " + warning);
            printed += expected.back() + "\n";
        }
        // The list holds the warnings without line ends and standard error has one per line. Both
        // are compared whole, so a case without warnings also requires that nothing at all was
        // written to standard error.
        EXPECT_EQ(loaded.config.GetWarnings(), expected) << c.name;
        EXPECT_EQ(loaded.errors, printed) << c.name;
    }
}

// The command line of halyard, parsed in-process: what each command line asks
// for, which ones are usage errors (their cause named in one line on standard
// error, the usage printed once, exit code 1), and the
// usage text against the golden file that the program's own run is held to.

#include <cctype>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configtool/app/ConfigOptionsSandovar.h"
#include "configtool/wizard/DeviceSwitches.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProgramPaths.h"

namespace
{
using qxsandovar::ConfigOptionsSandovar;
using qxviewlayer::ConfigurationWizard::DeviceSwitch;
using qxviewlayer::ConfigurationWizard::DeviceSwitches;
using qxviewlayer::ConfigurationWizard::LicenseMode;
using qxviewlayer::ConfigurationWizard::SwitchAction;

// Follows the program name in the first line of the usage. Leaving the name out lets the same text
// be found whatever name the usage was written with.
const std::string kUsageLineTail = " [-h | --help] | [--license [accept | show]] |";

// All that one parse leaves behind: the options object, the captured output and error texts, and
// the exit request as it stood right after the parse.
struct Parsed
{
    std::shared_ptr<ConfigOptionsSandovar> options;
    std::string output;
    std::string error;
    bool exitRequested = false;
    std::int32_t exitCode = 0;
};

// Parses the words as if typed after "halyard". The exit request is state outside the options
// object, so it is cleared before the parse, copied into the result, and cleared again so that
// neither the next row nor the test program sees it.
Parsed ParseWords(const std::vector<std::string>& words)
{
    qxhelper::Detail::ResetExitRequest();
    std::vector<std::string> storage = {"halyard"};
    storage.insert(storage.end(), words.begin(), words.end());
    // The pointers lead into the strings of storage, so they are taken only once it is complete;
    // adding a word later could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& word : storage)
        argv.push_back(word.data());
    // By convention argv ends with a null pointer that argc does not count, which is why the size
    // of storage is passed below and not the size of argv.
    argv.push_back(nullptr);
    Parsed parsed;
    // The capture covers just the call to Create. Both streams must be released again before the
    // next parse, as GoogleTest allows one capture per stream at a time.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.options = ConfigOptionsSandovar::Create(static_cast<int>(storage.size()), argv.data());
    parsed.error = testing::internal::GetCapturedStderr();
    parsed.output = testing::internal::GetCapturedStdout();
    parsed.exitRequested = qxhelper::IsApplicationExitRequested();
    parsed.exitCode = qxhelper::GetApplicationExitCode();
    qxhelper::Detail::ResetExitRequest();
    return parsed;
}

// Counts how often the usage was printed, so that a usage printed twice is noticed as well as one
// that is absent.
std::size_t UsageCount(const std::string& output)
{
    std::size_t count = 0;
    for (auto at = output.find(kUsageLineTail); at != std::string::npos; at = output.find(kUsageLineTail, at + 1))
        ++count;
    return count;
}

// A file that can't be opened yields an empty string and no error here, so the caller has to check
// for that. Binary mode keeps the line ends as they are stored.
std::string ReadGolden()
{
    std::ifstream file(std::string(QX_SOURCE_DIR) + "/tests/configtool/app/halyard_help.golden", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One command line with the outcome expected of it. The switch and its action matter only in rows
// without a usage error; the assign, unmanage and licence fields are compared in every row.
struct Row
{
    std::vector<std::string> words;
    bool usage; // usage printed once and exit code 1; otherwise neither
    bool assign;
    bool unmanage;
    const char* switchOption; // the switch asked for, by its option; nullptr: none
    SwitchAction action;
    LicenseMode licenseMode;
};

// Short names that keep the rows of the table below narrow enough to be read as columns.
constexpr const char* NoSwitch = nullptr;
constexpr SwitchAction Enable = SwitchAction::Enable;
constexpr SwitchAction Disable = SwitchAction::Disable;
constexpr LicenseMode NoLicense = LicenseMode::None;
constexpr LicenseMode License = LicenseMode::Given;
constexpr LicenseMode Show = LicenseMode::Show;

// The switch the parse asked for, by its option; empty: none.
std::string SwitchOf(const Parsed& parsed, SwitchAction* action = nullptr)
{
    // The request may be absent, and its device may be null. The two cases give different texts,
    // "" and "(no row)", so a request without a device is not mistaken for no request.
    const auto& request = parsed.options->GetWizardOptions().switchRequest;
    if (!request)
        return "";
    // Written only when a request exists; otherwise the caller's variable keeps the value it had
    // before the call.
    if (action)
        *action = request->action;
    return request->device ? request->device->option.name : "(no row)";
}

// The quotes make empty words visible in a failure: {"-m", ""} becomes halyard '-m' ''.
std::string Describe(const std::vector<std::string>& words)
{
    std::string text = "halyard";
    for (const std::string& word : words)
        text += " '" + word + "'";
    return text;
}

TEST(ConfigOptionsSandovar, EachCommandLineAsksForItsJobOrIsAUsageError)
{
    // Unmanage comes first, so "-u -m bogus" never looks at the monitor value. The switches follow
    // in the order monitor, rule-engine, edge-management, whatever their order on the command
    // line. "-r disable -e enable" gives edge-management, because a disabled rule-engine yields to
    // it, but "-m disable -e disable" stays with monitor. The later values are still examined
    // after a "disable", so "-m disable -r bogus" is a usage error, while "-r enable -e bogus" is
    // not.
    const std::vector<Row> rows = {
        // words, usage, assign, unmanage, switch, action, licence
        {{}, false, true, false, NoSwitch, Disable, NoLicense},
        {{"--monitor", "enable"}, false, false, false, "monitor", Enable, NoLicense},
        {{"--mon", "enable"}, false, false, false, "monitor", Enable, NoLicense},
        {{"-menable"}, false, false, false, "monitor", Enable, NoLicense},
        {{"--monitor=disable"}, false, false, false, "monitor", Disable, NoLicense},
        {{"-m", "ENABLE"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-m", ""}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-m"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-u", "-m", "bogus"}, false, false, true, NoSwitch, Disable, NoLicense},
        {{"--unmanage"}, false, false, true, NoSwitch, Disable, NoLicense},
        {{"-r", "disable", "-e", "enable"}, false, false, false, "edge-management", Enable, NoLicense},
        {{"-e", "disable", "-r", "disable"}, false, false, false, "edge-management", Disable, NoLicense},
        {{"-r", "enable", "-e", "bogus"}, false, false, false, "rule-engine", Enable, NoLicense},
        {{"-r", "disable"}, false, false, false, "rule-engine", Disable, NoLicense},
        {{"-r", "bogus", "-e", "enable"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-m", "disable", "-e", "disable"}, false, false, false, "monitor", Disable, NoLicense},
        {{"-m", "disable", "-r", "disable", "-e", "enable"}, false, false, false, "monitor", Disable, NoLicense},
        {{"-m", "disable", "-r", "bogus"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-m", "enable", "-e", "enable"}, false, false, false, "monitor", Enable, NoLicense},
        {{"--license", "show"}, false, false, false, NoSwitch, Disable, Show},
        {{"--license", "accept"}, false, false, false, NoSwitch, Disable, License},
        {{"--license", "show", "-u"}, true, false, false, NoSwitch, Disable, License},
        {{"--license", "bogus"}, true, false, false, NoSwitch, Disable, License},
        {{"--license", "show", "accept"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"--license"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-m", "enable", "-m", "enable"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-m", "enable", "--monitor", "disable"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"assign"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-u", "extra"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"--unmanage=yes"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"--bogus"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-x"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-h"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"--help"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"--he"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-h", "-u"}, true, false, false, NoSwitch, Disable, NoLicense},
        {{"-u", "--help"}, true, false, false, NoSwitch, Disable, NoLicense},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Describe(row.words));
        const Parsed parsed = ParseWords(row.words);
        // An options object is expected even after a usage error. The checks below go through it,
        // so the test stops here if it is null.
        ASSERT_TRUE(parsed.options);
        EXPECT_EQ(UsageCount(parsed.output), row.usage ? 1u : 0u) << parsed.output;
        EXPECT_EQ(parsed.exitRequested, row.usage);
        if (row.usage)
            EXPECT_EQ(parsed.exitCode, 1);
        else
            EXPECT_TRUE(parsed.output.empty()) << parsed.output;
        if (!row.usage)
        {
            EXPECT_EQ(parsed.error, "");
        }
        const qxviewlayer::ConfigurationWizard::WizardOptions& wizard = parsed.options->GetWizardOptions();
        // These three hold for usage errors too: "--license bogus" must leave the licence mode at
        // Given, although the run asks to exit.
        EXPECT_EQ(wizard.assignMode, row.assign);
        EXPECT_EQ(wizard.unmanage, row.unmanage);
        EXPECT_EQ(wizard.licenseMode, row.licenseMode);
        // After a usage error nobody reads the request.
        if (!row.usage)
        {
            // Starts as Disable because SwitchOf leaves it alone when there is no request, which
            // is the action that the rows without a switch list.
            SwitchAction action = SwitchAction::Disable;
            EXPECT_EQ(SwitchOf(parsed, &action), row.switchOption ? row.switchOption : "");
            EXPECT_EQ(action, row.action);
        }
    }
}

// Every switch of the table is an option, long and short, in the usage with
// its help, takes only "enable" or "disable", and keeps its place in the
// precedence: "enable" ends the examination, "disable" lets the later
// switches be examined, and one of them decides when the disabled switch
// yields.
TEST(ConfigOptionsSandovar, EverySwitchOfTheTableIsAnOptionInItsPlace)
{
    std::ostringstream usage;
    // The parse without words serves only to obtain an options object; WriteUsage then writes to
    // the given stream, after the capture has ended.
    ParseWords({}).options->WriteUsage(usage, "halyard");
    const std::vector<DeviceSwitch>& switches = DeviceSwitches();
    for (std::size_t i = 0; i < switches.size(); ++i)
    {
        const std::string name = switches[i].option.name;
        const std::string letter = std::string("-") + switches[i].option.letter;
        SCOPED_TRACE(name);
        // For monitor with the letter m this looks for "[-m | --monitor <enable | disable>]", so a
        // change in spacing or order fails as well.
        EXPECT_NE(usage.str().find("[" + letter + " | --" + name + " <enable | disable>]"), std::string::npos);
        EXPECT_NE(usage.str().find(switches[i].option.help), std::string::npos);
        SwitchAction action = SwitchAction::Disable;
        // The action starts as Disable and must change to Enable; the next parse has to turn it
        // back. Neither check can pass on a value left over from before.
        EXPECT_EQ(SwitchOf(ParseWords({"--" + name, "enable"}), &action), name);
        EXPECT_EQ(action, Enable);
        // Here the value is attached to the letter, as in "-mdisable", so the short form is
        // covered without a separate word.
        EXPECT_EQ(SwitchOf(ParseWords({letter + "disable"}), &action), name);
        EXPECT_EQ(action, Disable);
        const Parsed refused = ParseWords({letter, "on"});
        EXPECT_TRUE(refused.exitRequested);
        EXPECT_NE(refused.error.find("--" + name + " takes enable or disable, not 'on'"), std::string::npos)
            << refused.error;
        // Takes every pair of switches once, with the one nearer the start of the table as the
        // first. Where the later switch is typed first, the result shows that the table decides
        // and not the order of the words.
        for (std::size_t j = i + 1; j < switches.size(); ++j)
        {
            const std::string later = switches[j].option.name;
            SCOPED_TRACE(later);
            // The bad value of the later switch goes unnoticed, because "enable" on the earlier
            // one ends the examination.
            EXPECT_EQ(SwitchOf(ParseWords({"--" + later, "bogus", "--" + name, "enable"})), name);
            // With "disable" the examination goes on, reaches the bad value and ends in a usage
            // error.
            EXPECT_TRUE(ParseWords({"--" + name, "disable", "--" + later, "bogus"}).exitRequested);
            // Both values are valid here, so disableYields alone decides: if set, the later switch
            // is the one asked for, otherwise the disabled one remains.
            EXPECT_EQ(SwitchOf(ParseWords({"--" + later, "enable", "--" + name, "disable"})),
                      switches[i].option.disableYields ? later : name);
        }
    }
}

TEST(ConfigOptionsSandovar, UsageErrorsNameTheirCauseInOneLine)
{
    // Error lines start with the file name of the running executable, not with the "halyard" that
    // ParseWords passes as the first word.
    const std::string program = qxhelper::GetExecutableFileName() + ": ";
    const struct
    {
        std::vector<std::string> words;
        std::string cause; // empty: help, which is no error
    } cases[] = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"-x"}, "unrecognised option '-x'"},
        {{"--monitor", "on"}, "--monitor takes enable or disable, not 'on'"},
        {{"-m", "ENABLE"}, "--monitor takes enable or disable, not 'ENABLE'"},
        {{"-m", ""}, "--monitor takes enable or disable, not ''"},
        {{"-m"}, "'--monitor' is missing"},
        {{"-r", "bogus", "-e", "enable"}, "--rule-engine takes enable or disable, not 'bogus'"},
        {{"-r", "disable", "-e", "off"}, "--edge-management takes enable or disable, not 'off'"},
        {{"--license", "bogus"}, "--license takes show or accept, not 'bogus'"},
        {{"--license", "show", "-u"}, "--license cannot be combined with other options"},
        {{"--license", "show", "accept"}, "'--license' only takes a single argument"},
        {{"-m", "enable", "-m", "enable"}, "'--monitor' cannot be specified more than once"},
        {{"--unmanage=yes"}, "'--unmanage' does not take any arguments"},
        {{"assign"}, "unexpected word 'assign'"},
        {{"-u", "extra", "more"}, "unexpected word 'extra'"},
        {{"--help"}, ""},
        {{"-u", "-h"}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(Describe(c.words));
        const Parsed parsed = ParseWords(c.words);
        EXPECT_TRUE(parsed.exitRequested);
        EXPECT_EQ(parsed.exitCode, 1);
        EXPECT_EQ(UsageCount(parsed.output), 1u);
        // Help shares the exit code 1 and the single usage with the errors, but must leave
        // standard error empty.
        if (c.cause.empty())
        {
            EXPECT_EQ(parsed.error, "");
            continue;
        }
        EXPECT_EQ(parsed.error.rfind(program, 0), 0u) << parsed.error;
        EXPECT_NE(parsed.error.find(c.cause), std::string::npos) << parsed.error;
        // The first line break must be the last character, which means exactly one line. An empty
        // text would satisfy this too, since 0 - 1 wraps round to npos; the check of the program
        // name above rules that out.
        EXPECT_EQ(parsed.error.find('\n'), parsed.error.size() - 1) << parsed.error;
    }
}

// halyard(8) documents every option the usage lists, by its long name as
// the manual's source writes it ("\-\-rule\-engine").
TEST(ConfigOptionsSandovar, ManualPageNamesEveryOption)
{
    std::ifstream file(std::string(QX_SOURCE_DIR) + "/configtool/halyard.8", std::ios::binary);
    std::ostringstream page;
    page << file.rdbuf();
    // Stops at once if the manual page could not be read; otherwise every option would be reported
    // as undocumented.
    ASSERT_FALSE(page.str().empty());
    std::ostringstream usage;
    ParseWords({}).options->WriteUsage(usage, "halyard");
    const std::string text = usage.str();
    std::size_t names = 0;
    // Walks over each "--" in the usage, so an option that occurs several times is looked up
    // several times.
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2))
    {
        // The name runs on over letters and hyphens, so "--edge-management" is taken whole and
        // ends at the blank before its values.
        std::size_t end = at + 2;
        while (end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        std::string escaped;
        for (char c : text.substr(at, end - at))
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.str().find(escaped), std::string::npos) << text.substr(at, end - at);
        ++names;
    }
    // Guards against a loop that found little or nothing and so passed without checking. It counts
    // occurrences, not different names.
    EXPECT_GE(names, 6u);
}

TEST(ConfigOptionsSandovar, OnlyLicenseAcceptAnswersTheLicence)
{
    EXPECT_EQ(ParseWords({"--license", "accept"}).options->GetWizardOptions().licenseAccepted,
              std::optional<bool>(true));
    // Showing the licence, like not mentioning it, leaves the answer unset, which differs from a
    // refusal stored as false.
    EXPECT_EQ(ParseWords({"--license", "show"}).options->GetWizardOptions().licenseAccepted, std::nullopt);
    EXPECT_EQ(ParseWords({}).options->GetWizardOptions().licenseAccepted, std::nullopt);
}

TEST(ConfigOptionsSandovar, UsageForHalyardEqualsTheGoldenFile)
{
    const std::string golden = ReadGolden();
    // A missing golden file reads as empty text; this reports it before the comparison does.
    ASSERT_FALSE(golden.empty());
    std::ostringstream usage;
    ParseWords({}).options->WriteUsage(usage, "halyard");
    EXPECT_EQ(usage.str(), golden);
    // No line is wider than the option table's 150 columns.
    std::istringstream lines(golden);
    // The golden text stands in for the usage here, as the comparison above holds the two equal.
    // The line that starts with "halyard [-h" lists all options in a row and is exempt from the
    // limit.
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("halyard [-h", 0) != 0)
        {
            EXPECT_LE(line.size(), 150u) << line;
        }
    }
}

TEST(ConfigOptionsSandovar, HelpPrintsTheUsageWithTheRunningProgramsName)
{
    const Parsed parsed = ParseWords({"--help"});
    std::ostringstream expected;
    // Builds the expected text from the same options object, so this test checks which name is
    // printed and that nothing else is; the wording itself is held by the golden file.
    parsed.options->WriteUsage(expected, qxhelper::GetExecutableFileName());
    EXPECT_EQ(parsed.output, expected.str());
    // Ties the start of the output to the marker that UsageCount searches for, with the program
    // name directly before it.
    EXPECT_EQ(parsed.output.rfind(qxhelper::GetExecutableFileName() + kUsageLineTail, 0), 0u);
}

} // namespace

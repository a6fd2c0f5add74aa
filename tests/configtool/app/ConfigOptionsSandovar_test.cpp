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
#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProgramPaths.h"

namespace
{
using qxsandovar::ConfigOptionsSandovar;
using qxviewlayer::ConfigurationWizard::LicenseMode;
using qxviewlayer::ConfigurationWizard::MicroService;
using qxviewlayer::ConfigurationWizard::SwitchAction;

const std::string kUsageLineTail = " [-h | --help] | [--license [accept | show]] |";

struct Parsed
{
    std::shared_ptr<ConfigOptionsSandovar> options;
    std::string output;
    std::string error;
    bool exitRequested = false;
    std::int32_t exitCode = 0;
};

Parsed ParseWords(const std::vector<std::string>& words)
{
    qxhelper::Detail::ResetExitRequest();
    std::vector<std::string> storage = {"halyard"};
    storage.insert(storage.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    Parsed parsed;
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

std::size_t UsageCount(const std::string& output)
{
    std::size_t count = 0;
    for (auto at = output.find(kUsageLineTail); at != std::string::npos; at = output.find(kUsageLineTail, at + 1))
        ++count;
    return count;
}

std::string ReadGolden()
{
    std::ifstream file(std::string(QX_SOURCE_DIR) + "/tests/configtool/app/halyard_help.golden", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Row
{
    std::vector<std::string> words;
    bool usage; // usage printed once and exit code 1; otherwise neither
    bool assign;
    bool unmanage;
    bool monitor;
    bool monitorEnable;
    MicroService microService;
    SwitchAction action;
    LicenseMode licenseMode;
};

constexpr MicroService NoService = MicroService::None;
constexpr MicroService RuleEngine = MicroService::RuleEngine;
constexpr MicroService EdgeManagement = MicroService::EdgeManagement;
constexpr SwitchAction Enable = SwitchAction::Enable;
constexpr SwitchAction Disable = SwitchAction::Disable;
constexpr LicenseMode NoLicense = LicenseMode::None;
constexpr LicenseMode License = LicenseMode::Given;
constexpr LicenseMode Show = LicenseMode::Show;

std::string Describe(const std::vector<std::string>& words)
{
    std::string text = "halyard";
    for (const std::string& word : words)
        text += " '" + word + "'";
    return text;
}

TEST(ConfigOptionsSandovar, EachCommandLineAsksForItsJobOrIsAUsageError)
{
    const std::vector<Row> rows = {
        // words, usage, assign, unmanage, monitor, monitor enable, microservice, action, licence
        {{}, false, true, false, false, false, NoService, Disable, NoLicense},
        {{"--monitor", "enable"}, false, false, false, true, true, NoService, Disable, NoLicense},
        {{"--mon", "enable"}, false, false, false, true, true, NoService, Disable, NoLicense},
        {{"-menable"}, false, false, false, true, true, NoService, Disable, NoLicense},
        {{"--monitor=disable"}, false, false, false, true, false, NoService, Disable, NoLicense},
        {{"-m", "ENABLE"}, true, false, false, true, false, NoService, Disable, NoLicense},
        {{"-m", ""}, true, false, false, true, false, NoService, Disable, NoLicense},
        {{"-m"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"-u", "-m", "bogus"}, false, false, true, false, false, NoService, Disable, NoLicense},
        {{"--unmanage"}, false, false, true, false, false, NoService, Disable, NoLicense},
        {{"-r", "disable", "-e", "enable"}, false, false, false, false, false, EdgeManagement, Enable, NoLicense},
        {{"-r", "enable", "-e", "bogus"}, false, false, false, false, false, RuleEngine, Enable, NoLicense},
        {{"-r", "disable"}, false, false, false, false, false, RuleEngine, Disable, NoLicense},
        {{"-r", "bogus", "-e", "enable"}, true, false, false, false, false, RuleEngine, Disable, NoLicense},
        {{"-m", "disable", "-e", "disable"}, false, false, false, true, false, EdgeManagement, Disable, NoLicense},
        {{"-m", "enable", "-e", "enable"}, false, false, false, true, true, NoService, Disable, NoLicense},
        {{"--license", "show"}, false, false, false, false, false, NoService, Disable, Show},
        {{"--license", "accept"}, false, false, false, false, false, NoService, Disable, License},
        {{"--license", "show", "-u"}, true, false, false, false, false, NoService, Disable, License},
        {{"--license", "bogus"}, true, false, false, false, false, NoService, Disable, License},
        {{"--license", "show", "accept"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"--license"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"-m", "enable", "-m", "enable"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"-m", "enable", "--monitor", "disable"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"assign"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"-u", "extra"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"--unmanage=yes"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"--bogus"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"-x"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"-h"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"--help"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"--he"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"-h", "-u"}, true, false, false, false, false, NoService, Disable, NoLicense},
        {{"-u", "--help"}, true, false, false, false, false, NoService, Disable, NoLicense},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Describe(row.words));
        const Parsed parsed = ParseWords(row.words);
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
        EXPECT_EQ(wizard.assignMode, row.assign);
        EXPECT_EQ(wizard.unmanage, row.unmanage);
        EXPECT_EQ(wizard.monitor, row.monitor);
        EXPECT_EQ(wizard.monitorEnable, row.monitorEnable);
        EXPECT_EQ(wizard.microService, row.microService);
        EXPECT_EQ(wizard.microServiceAction, row.action);
        EXPECT_EQ(wizard.licenseMode, row.licenseMode);
    }
}

TEST(ConfigOptionsSandovar, UsageErrorsNameTheirCauseInOneLine)
{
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
        if (c.cause.empty())
        {
            EXPECT_EQ(parsed.error, "");
            continue;
        }
        EXPECT_EQ(parsed.error.rfind(program, 0), 0u) << parsed.error;
        EXPECT_NE(parsed.error.find(c.cause), std::string::npos) << parsed.error;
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
    ASSERT_FALSE(page.str().empty());
    std::ostringstream usage;
    ParseWords({}).options->WriteUsage(usage, "halyard");
    const std::string text = usage.str();
    std::size_t names = 0;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2))
    {
        std::size_t end = at + 2;
        while (end < text.size() && (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        std::string escaped;
        for (char c : text.substr(at, end - at))
            escaped += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(page.str().find(escaped), std::string::npos) << text.substr(at, end - at);
        ++names;
    }
    EXPECT_GE(names, 6u);
}

TEST(ConfigOptionsSandovar, OnlyLicenseAcceptAnswersTheLicence)
{
    EXPECT_EQ(ParseWords({"--license", "accept"}).options->GetWizardOptions().licenseAccepted,
              std::optional<bool>(true));
    EXPECT_EQ(ParseWords({"--license", "show"}).options->GetWizardOptions().licenseAccepted, std::nullopt);
    EXPECT_EQ(ParseWords({}).options->GetWizardOptions().licenseAccepted, std::nullopt);
}

TEST(ConfigOptionsSandovar, UsageForHalyardEqualsTheGoldenFile)
{
    const std::string golden = ReadGolden();
    ASSERT_FALSE(golden.empty());
    std::ostringstream usage;
    ParseWords({}).options->WriteUsage(usage, "halyard");
    EXPECT_EQ(usage.str(), golden);
    // No line is wider than the option table's 150 columns.
    std::istringstream lines(golden);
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
    parsed.options->WriteUsage(expected, qxhelper::GetExecutableFileName());
    EXPECT_EQ(parsed.output, expected.str());
    EXPECT_EQ(parsed.output.rfind(qxhelper::GetExecutableFileName() + kUsageLineTail, 0), 0u);
}

} // namespace

/*
 * Turns the command line into wizard options. A derived class first fills the option group through
 * AddOptions, then calls ParseCommandLine, which deals with stray words, help and the licence in
 * that order and returns the map for the derived class's own options. Refusals end in RejectUsage,
 * which requests an exit instead of throwing, so control comes back and the caller must test for
 * that request.
 */
#include "configtool/app/ConfigOptions.h"

#include <exception>
#include <iostream>
#include <vector>

#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProgramPaths.h"

namespace po = boost::program_options;

namespace qxapplication
{
namespace
{
const char* const kHelp = "help";
const char* const kLicense = "license";
// Collects bare words, which are refused; declared apart from the visible
// options so that the usage never lists it.
const char* const kStrayWords = "stray-words";
} // namespace

ConfigOptions::ConfigOptions() : m_options("Configuration parameters", 150, 40) {}

void ConfigOptions::PrintUsage() {}

void ConfigOptions::AddOptions()
{
    // Plain words after "license" count as further values of it, so that
    // "--license show extra" is refused as a licence with two values.
    // clang-format off
    m_options.add_options()
        ("help,h", "This help")
        (kLicense, po::value<std::string>()->multitoken()->value_name("[accept | show]"),
         "Accept license terms [accept = accept license non-interactively] or shows the license text");
    // clang-format on
}

po::variables_map ConfigOptions::ParseCommandLine(int argc, char** argv)
{
    po::options_description allowed("Allowed parameters", 80, 40);
    allowed.add(m_options);
    allowed.add_options()(kStrayWords, po::value<std::vector<std::string>>());
    po::variables_map options;
    // Boost throws on unknown options and on missing or surplus values; the exception's text
    // becomes the reason shown to the user.
    try
    {
        po::positional_options_description strayWords;
        // -1 accepts any number of bare words, so the parse itself succeeds and the first of them
        // can be named below.
        strayWords.add(kStrayWords, -1);
        po::store(po::command_line_parser(argc, argv).options(allowed).positional(strayWords).run(), options);
        po::notify(options);
    }
    catch (const std::exception& e)
    {
        RejectUsage(e.what());
        return po::variables_map();
    }
    if (options.count(kStrayWords) != 0)
    {
        RejectUsage("unexpected word '" + options[kStrayWords].as<std::vector<std::string>>().front() + "'");
        return po::variables_map();
    }
    if (options.count(kHelp) != 0)
    {
        RejectUsage();
        return po::variables_map();
    }
    // The result is ignored: a refused licence still returns a filled map and shows only as the
    // exit request.
    HandleLicenseOption(options);
    return options;
}

bool ConfigOptions::HandleLicenseOption(const po::variables_map& options)
{
    if (options.count(kLicense) == 0)
        return false;
    m_parsed.licenseMode = qxviewlayer::ConfigurationWizard::LicenseMode::Given;
    // The map holds one entry per distinct option: "--license accept -u" gives 2 and is refused.
    if (options.size() != 1)
    {
        RejectUsage("--license cannot be combined with other options");
        return true;
    }
    // "accept" keeps the mode at Given and sets the flag; "show" replaces the mode.
    const std::string& value = options[kLicense].as<std::string>();
    if (value == "show")
        m_parsed.licenseMode = qxviewlayer::ConfigurationWizard::LicenseMode::Show;
    else if (value == "accept")
        m_parsed.licenseAccepted = true;
    else
        RejectValue(kLicense, value, "show or accept");
    return true;
}

void ConfigOptions::RejectUsage()
{
    // Virtual, so a derived class's usage text appears.
    PrintUsage();
    qxhelper::RequestApplicationExit(1);
}

void ConfigOptions::RejectUsage(const std::string& reason)
{
    std::cerr << qxhelper::GetExecutableFileName() << ": " << reason << std::endl;
    RejectUsage();
}

void ConfigOptions::RejectValue(const std::string& option, const std::string& value, const char* expected)
{
    RejectUsage("--" + option + " takes " + expected + ", not '" + value + "'");
}

} // namespace qxapplication

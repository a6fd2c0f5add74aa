#include "configtool/app/ConfigOptions.h"

#include <exception>

#include "foundation/system/ExitRequest.h"

namespace po = boost::program_options;

namespace qxapplication
{
namespace
{
const char* const kHelp = "help";
const char* const kLicense = "license";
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
    po::variables_map options;
    try
    {
        // No positional options are declared: a bare word is an error.
        const po::positional_options_description noPlainWords;
        po::store(po::command_line_parser(argc, argv).options(allowed).positional(noPlainWords).run(), options);
        po::notify(options);
    }
    catch (const std::exception&)
    {
        RejectUsage();
        return po::variables_map();
    }
    if (options.count(kHelp) != 0)
    {
        RejectUsage();
        return po::variables_map();
    }
    HandleLicenseOption(options);
    return options;
}

bool ConfigOptions::HandleLicenseOption(const po::variables_map& options)
{
    if (options.count(kLicense) == 0)
        return false;
    m_licenseMode = 1;
    if (options.size() != 1)
    {
        RejectUsage();
        return true;
    }
    const std::string& value = options[kLicense].as<std::string>();
    if (value == "show")
        m_licenseMode = 2;
    else if (value == "accept")
        m_licenseAccepted = true;
    else
        RejectUsage();
    return true;
}

void ConfigOptions::RejectUsage()
{
    PrintUsage();
    qxhelper::RequestApplicationExit(1);
}

} // namespace qxapplication

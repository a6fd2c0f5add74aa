/*
 * Adds halyard's own options to the shared ones and reduces the command line to one task in
 * m_parsed. Create declares the options, then parses; the switch table drives the declaration, the
 * examination and the usage line alike, so a new table entry appears in all three. With no
 * arguments the task is assignment; otherwise the shared parse runs first, and its exit request
 * stops any further reading.
 */
#include "configtool/app/ConfigOptionsSandovar.h"

#include <iostream>

#include "configtool/wizard/DeviceSwitches.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProgramPaths.h"

namespace po = boost::program_options;
using qxviewlayer::ConfigurationWizard::DeviceSwitch;
using qxviewlayer::ConfigurationWizard::DeviceSwitches;
using qxviewlayer::ConfigurationWizard::SwitchAction;
using qxviewlayer::ConfigurationWizard::SwitchRequest;

namespace qxsandovar
{
namespace
{
const char* const kUnmanage = "unmanage";
const char* const kEnable = "enable";
const char* const kDisable = "disable";
const char* const kEnableOrDisable = "enable or disable";
// The manual page covers what the device needs before halyard can run.
const char* const kArticle = "man:halyard(8)";
} // namespace

std::shared_ptr<ConfigOptionsSandovar> ConfigOptionsSandovar::Create(int argc, char** argv)
{
    std::shared_ptr<ConfigOptionsSandovar> options(new ConfigOptionsSandovar());
    // Must precede Parse, which accepts only what the option group declares by then.
    options->AddOptions();
    options->Parse(argc, argv);
    return options;
}

void ConfigOptionsSandovar::AddOptions()
{
    ConfigOptions::AddOptions();
    m_options.add_options()("unmanage,u", "Delete all managers");
    for (const DeviceSwitch& device : DeviceSwitches())
    {
        // Boost reads "name,letter" as the long and the short form, as in "unmanage,u". It copies
        // the text, so the local string may go.
        const std::string names = std::string(device.option.name) + "," + device.option.letter;
        m_options.add_options()(names.c_str(), po::value<std::string>()->value_name("[enable | disable]"),
                                device.option.help);
    }
}

// "unmanage" hides every switch; the switches then follow the order of
// their table.
void ConfigOptionsSandovar::Parse(int argc, char** argv)
{
    // The program name alone counts as one argument.
    if (argc == 1)
    {
        m_parsed.assignMode = true;
        return;
    }
    const po::variables_map options = ParseCommandLine(argc, argv);
    // Covers help and every refusal, including a refused licence, whose map is not empty. An
    // accepted or shown licence passes through, but it stands alone, so nothing below matches.
    if (qxhelper::IsApplicationExitRequested())
        return;
    if (options.count(kUnmanage) != 0)
    {
        m_parsed.unmanage = true;
        return;
    }
    TakeSwitches(options);
}

// "enable" or an invalid value ends the examination; "disable" lets the next
// switch be examined too (so that its value is still checked), and that
// switch decides instead when the disabled one yields.
void ConfigOptionsSandovar::TakeSwitches(const po::variables_map& options)
{
    for (const DeviceSwitch& device : DeviceSwitches())
    {
        const char* const name = device.option.name;
        if (options.count(name) == 0)
            continue;
        const std::string value = options[name].as<std::string>();
        if (value != kEnable && value != kDisable)
        {
            RejectValue(name, value, kEnableOrDisable);
            return;
        }
        // The first switch given sets the request; a later one replaces it only if the earlier
        // entry has disableYields. With A disabled and B enabled, B's Enable wins if A yields;
        // otherwise A's Disable stays and B has merely been checked. The request points at the
        // table entry, which must therefore outlive m_parsed.
        if (!m_parsed.switchRequest || m_parsed.switchRequest->device->option.disableYields)
            m_parsed.switchRequest =
                SwitchRequest{&device, value == kEnable ? SwitchAction::Enable : SwitchAction::Disable};
        if (value == kEnable)
            return;
    }
}

void ConfigOptionsSandovar::PrintUsage() { WriteUsage(std::cout, qxhelper::GetExecutableFileName()); }

void ConfigOptionsSandovar::WriteUsage(std::ostream& out, const std::string& programName) const
{
    // Each table entry brings its own usageJoin, the text that sets it apart from what precedes
    // it.
    out << programName << " [-h | --help] | [--license [accept | show]] |[-u | --unmanage]";
    for (const DeviceSwitch& device : DeviceSwitches())
        out << device.option.usageJoin << "[-" << device.option.letter << " | --" << device.option.name
            << " <enable | disable>]";
    out << "\n"
        << "\n"
        << "Default: Assign/Re-assign the device to an account\n"
        << "\n"
        << "For download and installation instructions for " << programName
        << " please check this article: " << kArticle << "\n"
        << m_options << std::endl;
}

} // namespace qxsandovar

#pragma once

#include <string>

#include <boost/program_options.hpp>

#include "configtool/wizard/WizardOptions.h"

namespace qxapplication
{

// The command-line options every configuration program shares ("help" and
// "license"), the parse of the command line and the licence answers. A usage
// error names its cause on standard error, prints the usage and requests exit
// code 1; nothing is logged, since the options are read before the logger
// starts.
class ConfigOptions
{
public:
    virtual ~ConfigOptions() = default;
    // Writes the usage text to standard output; the base knows none.
    virtual void PrintUsage();

    // Everything the parse found, for the wizard.
    const qxviewlayer::ConfigurationWizard::WizardOptions& GetWizardOptions() const { return m_parsed; }

protected:
    ConfigOptions();

    // Declares "help" and "license" in the option group.
    void AddOptions();
    // The options given after the program name; empty after a usage error
    // or "help", both of which print the usage and request exit code 1.
    boost::program_options::variables_map ParseCommandLine(int argc, char** argv);
    // false when "license" is absent.
    bool HandleLicenseOption(const boost::program_options::variables_map& options);
    // Usage and exit code 1.
    void RejectUsage();
    // The same after one line on standard error that names what is wrong.
    void RejectUsage(const std::string& reason);
    // Refuses a value of the named option that is not one of the expected
    // words ("enable or disable", say).
    void RejectValue(const std::string& option, const std::string& value, const char* expected);

    boost::program_options::options_description m_options;
    // Filled by the parse: the licence here, the rest by the derived class.
    qxviewlayer::ConfigurationWizard::WizardOptions m_parsed;
};

} // namespace qxapplication

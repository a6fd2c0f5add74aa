#include "configtool/app/ConfigOptionsSandovar.h"

#include <iostream>

#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProgramPaths.h"

namespace po = boost::program_options;
using qxviewlayer::ConfigurationWizard::MicroService;
using qxviewlayer::ConfigurationWizard::SwitchAction;

namespace qxsandovar
{
namespace
{
const char* const kUnmanage = "unmanage";
const char* const kMonitor = "monitor";
const char* const kRuleEngine = "rule-engine";
const char* const kEdgeManagement = "edge-management";
const char* const kEnable = "enable";
const char* const kDisable = "disable";
const char* const kEnableOrDisable = "enable or disable";
// The manual page covers what the device needs before halyard can run.
const char* const kArticle = "man:halyard(8)";

std::string ValueOf(const po::variables_map& options, const char* name) { return options[name].as<std::string>(); }
} // namespace

std::shared_ptr<ConfigOptionsSandovar> ConfigOptionsSandovar::Create(int argc, char** argv)
{
    std::shared_ptr<ConfigOptionsSandovar> options(new ConfigOptionsSandovar());
    options->AddOptions();
    options->Parse(argc, argv);
    return options;
}

void ConfigOptionsSandovar::AddOptions()
{
    ConfigOptions::AddOptions();
    // clang-format off
    m_options.add_options()
        ("unmanage,u", "Delete all managers")
        ("monitor,m", po::value<std::string>()->value_name("[enable | disable]"), "Enable/disable device monitoring")
        ("rule-engine,r", po::value<std::string>()->value_name("[enable | disable]"),
         "Enable/disable MQTT client for Rule Engine microservice")
        ("edge-management,e", po::value<std::string>()->value_name("[enable | disable]"),
         "Enable/disable MQTT client for Edge Management microservice");
    // clang-format on
}

// The order of the checks is the precedence of the options: "unmanage" hides
// the rest, "enable" or an invalid value ends the examination, "disable" lets
// the next option be examined too.
void ConfigOptionsSandovar::Parse(int argc, char** argv)
{
    if (argc == 1)
    {
        m_parsed.assignMode = true;
        return;
    }
    const po::variables_map options = ParseCommandLine(argc, argv);
    if (qxhelper::IsApplicationExitRequested())
        return;
    if (options.count(kUnmanage) != 0)
    {
        m_parsed.unmanage = true;
        return;
    }
    if (options.count(kMonitor) != 0)
    {
        m_parsed.monitor = true;
        const std::string value = ValueOf(options, kMonitor);
        if (value == kEnable)
        {
            m_parsed.monitorEnable = true;
            return;
        }
        if (value != kDisable)
        {
            RejectValue(kMonitor, value, kEnableOrDisable);
            return;
        }
    }
    if (options.count(kRuleEngine) != 0 && !TakeMicroService(options, kRuleEngine, MicroService::RuleEngine))
        return;
    if (options.count(kEdgeManagement) != 0)
        TakeMicroService(options, kEdgeManagement, MicroService::EdgeManagement);
}

bool ConfigOptionsSandovar::TakeMicroService(const po::variables_map& options, const char* name,
                                             MicroService microService)
{
    m_parsed.microService = microService;
    const std::string value = ValueOf(options, name);
    if (value == kEnable)
    {
        m_parsed.microServiceAction = SwitchAction::Enable;
        return false;
    }
    if (value != kDisable)
    {
        RejectValue(name, value, kEnableOrDisable);
        return false;
    }
    return true;
}

void ConfigOptionsSandovar::PrintUsage() { WriteUsage(std::cout, qxhelper::GetExecutableFileName()); }

void ConfigOptionsSandovar::WriteUsage(std::ostream& out, const std::string& programName) const
{
    out << programName
        << " [-h | --help] | [--license [accept | show]] |[-u | --unmanage] | [-m | --monitor <enable | disable>] | "
           "[-r | --rule-engine <enable | disable>] |[-e | --edge-management <enable | disable>]\n"
        << "\n"
        << "Default: Assign/Re-assign the device to an account\n"
        << "\n"
        << "For download and installation instructions for " << programName
        << " please check this article: " << kArticle << "\n"
        << m_options << std::endl;
}

} // namespace qxsandovar

#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "configtool/app/ConfigOptions.h"

namespace qxsandovar
{

// What halyard was asked to do: without arguments assign the device to an
// account; otherwise remove all managers, switch monitoring or a
// microservice's MQTT client, or show or accept the licence. Parsed once at
// start-up, read-only afterwards.
class ConfigOptionsSandovar : public qxapplication::ConfigOptions
{
public:
    // Always an object; a usage error has printed the usage and requested
    // exit code 1.
    static std::shared_ptr<ConfigOptionsSandovar> Create(int argc, char** argv);

    ConfigOptionsSandovar(const ConfigOptionsSandovar&) = delete;
    ConfigOptionsSandovar& operator=(const ConfigOptionsSandovar&) = delete;

    void PrintUsage() override;
    // The usage text with the given program name in it.
    void WriteUsage(std::ostream& out, const std::string& programName) const;

private:
    ConfigOptionsSandovar() = default;

    void AddOptions();
    void Parse(int argc, char** argv);
    void TakeSwitches(const boost::program_options::variables_map& options);
};

} // namespace qxsandovar

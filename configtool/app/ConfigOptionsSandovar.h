#pragma once

#include <cstdint>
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

    bool IsAssignMode() const { return m_assignMode; }
    bool IsUnmanage() const { return m_unmanage; }
    bool IsMonitor() const { return m_monitor; }
    bool IsMonitorEnable() const { return m_monitorEnable; }
    // 0 none, 1 rule engine, 2 edge management.
    std::int32_t GetMicroService() const { return m_microService; }
    // 0 enable, 1 disable.
    std::int32_t GetMicroServiceAction() const { return m_microServiceAction; }

private:
    ConfigOptionsSandovar() = default;

    void AddOptions();
    void Parse(int argc, char** argv);
    // Applies the value of "rule-engine" or "edge-management" (name); true
    // when a later option is to be examined too.
    bool TakeMicroService(const boost::program_options::variables_map& options, const char* name,
                          std::int32_t microService);

    bool m_assignMode = false;
    bool m_unmanage = false;
    bool m_monitor = false;
    bool m_monitorEnable = false;
    std::int32_t m_microServiceAction = 1;
    std::int32_t m_microService = 0;
};

} // namespace qxsandovar

#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "configtool/wizard/ChangeOutcome.h"

namespace qxhelper
{
class ISettings;
}
namespace qxinterprocessbase
{
class IServiceSwitches;
}

namespace qxviewlayer
{
namespace ConfigurationWizard
{

struct SwitchRequest;

// Runs any switch of DeviceSwitches(): compares the wanted state with the
// service's setting, asks the service when they differ, waits for the
// service to report the setting back (the first report ends the wait) and
// says the outcome. Never retries: a request the service did not confirm in
// time stays with the service. Wizard thread.
class SwitchStep
{
public:
    // timeOut, when given, stands in for every switch's own.
    SwitchStep(std::shared_ptr<qxhelper::ISettings> settings,
               std::shared_ptr<qxinterprocessbase::IServiceSwitches> switches,
               std::optional<std::chrono::milliseconds> timeOut = std::nullopt);

    // Apply, then Say.
    ChangeOutcome Run(const SwitchRequest& request);
    // The switch without a word on the console.
    ChangeOutcome Apply(const SwitchRequest& request);
    // The outcome's text in bold as a line, between the switch's line ends;
    // nothing for a stop.
    static void Say(const SwitchRequest& request, ChangeOutcome outcome);

private:
    std::shared_ptr<qxhelper::ISettings> m_settings;
    std::shared_ptr<qxinterprocessbase::IServiceSwitches> m_switches;
    const std::optional<std::chrono::milliseconds> m_timeOut;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

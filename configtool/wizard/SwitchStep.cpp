/*
 * Carries out a requested device switch and prints the result. Apply compares the setting with the
 * wanted value, asks the service in the way the switch names and blocks on a SettingChangeWait.
 * Say then turns the outcome into a text with its line spacing. The setting, the way to ask, the
 * time-out and the texts come from the request's device entry, so the steps here are the same for
 * different switches.
 */
#include "configtool/wizard/SwitchStep.h"

#include <string>

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/DeviceSwitches.h"
#include "configtool/wizard/SettingChangeWait.h"
#include "configtool/wizard/WizardOptions.h"
#include "configtool/wizard/WizardStop.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"
#include "ipc/link/IServiceSwitches.h"
#include "settings/core/ISettings.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

namespace
{
bool AskService(qxinterprocessbase::IServiceSwitches& switches, const DeviceSwitch::Service& service, bool on)
{
    switch (service.ask)
    {
    case ServiceAsk::WriteSetting:
        return switches.SetBoolSetting(service.setting, on);
    case ServiceAsk::SwitchMicroService:
        return switches.SwitchMicroService(service.microService, on);
    }
    // Reached for an ask value that no case handles; Apply treats the false as a failed request.
    return false;
}

// Picks the text ID by outcome and direction: Failed with on false gives failedOff. Stopped gives
// 0, which Say takes as nothing to print.
std::int32_t TextOf(const DeviceSwitch::Texts& texts, ChangeOutcome outcome, bool on)
{
    switch (outcome)
    {
    case ChangeOutcome::Done:
        return on ? texts.switchedOn.value : texts.switchedOff.value;
    case ChangeOutcome::Failed:
        return on ? texts.failedOn.value : texts.failedOff.value;
    case ChangeOutcome::AlreadySo:
        return on ? texts.alreadyOn.value : texts.alreadyOff.value;
    case ChangeOutcome::Stopped:
        break;
    }
    return 0;
}
} // namespace

SwitchStep::SwitchStep(std::shared_ptr<qxhelper::ISettings> settings,
                       std::shared_ptr<qxinterprocessbase::IServiceSwitches> switches,
                       std::optional<std::chrono::milliseconds> timeOut)
    : m_settings(std::move(settings)), m_switches(std::move(switches)), m_timeOut(timeOut)
{
}

ChangeOutcome SwitchStep::Run(const SwitchRequest& request)
{
    const ChangeOutcome outcome = Apply(request);
    Say(request, outcome);
    return outcome;
}

ChangeOutcome SwitchStep::Apply(const SwitchRequest& request)
{
    // A request without a device fails here, and Say prints nothing for it, since the texts belong
    // to the device entry.
    if (!request.device)
        return ChangeOutcome::Failed;
    // Looked at before anything is sent, so a stop that is already requested leaves the service
    // unasked.
    if (IsWizardStopRequested())
        return ChangeOutcome::Stopped;
    const DeviceSwitch::Service& service = request.device->service;
    const std::wstring setting = service.setting;
    if (!m_settings)
    {
        qxhelper::LogMessage(L"Configuration: " + setting + L" not switched: the settings are gone",
                             qxhelper::LogLevelError);
        return ChangeOutcome::Failed;
    }
    const bool on = request.Enables();
    // Needed before the wait: asking for a value the setting already holds may bring no change,
    // and the wait would then run to its time-out.
    if (m_settings->GetBool(setting) == on)
        return ChangeOutcome::AlreadySo;
    // Connected before the request goes out, so an early report is not lost;
    // the first report ends the wait, also when it brought the other value.
    SettingChangeWait wait(
        m_settings, setting, [setting, on](qxhelper::ISettings& settings) { return settings.GetBool(setting) == on; },
        SettingChangeWait::Ends::FirstChange);
    // When the request could not be made there is no report to wait for; leaving the function
    // disconnects the wait.
    if (!m_switches || !AskService(*m_switches, service, on))
        return ChangeOutcome::Failed;
    // With 200 ms in m_timeOut and 5000 ms in the entry, the wait gets 200 ms; with m_timeOut
    // empty it gets 5000 ms.
    const auto outcome = wait.Wait(m_timeOut.value_or(service.confirmTimeOut));
    return outcome == SettingChangeWait::Outcome::Wanted ? ChangeOutcome::Done : ChangeOutcome::Failed;
}

void SwitchStep::Say(const SwitchRequest& request, ChangeOutcome outcome)
{
    if (!request.device)
        return;
    const DeviceSwitch::Texts& texts = request.device->texts;
    const std::int32_t text = TextOf(texts, outcome, request.Enables());
    if (text == 0)
        return;
    // AlreadySo has its own pair of line counts; Done and Failed share the other.
    const bool already = outcome == ChangeOutcome::AlreadySo;
    TextConsole::NewLines(already ? texts.already.before : texts.changed.before);
    TextConsole::WriteLine(TextConsole::Bold(qxhelper::GetLocalizedTextUtf8(text)));
    TextConsole::NewLines(already ? texts.already.after : texts.changed.after);
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

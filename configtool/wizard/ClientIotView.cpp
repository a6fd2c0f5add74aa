/*
 * Takes the wizard from the licence to its exit code. Run settles the licence first, then follows
 * one of three paths chosen by the command line: assigning the device, ending its management or
 * applying one switch. Each path waits for the service sign-in before its own work and asks for
 * exit code 1 when that wait fails. How a path ended is passed on through the exit request, not a
 * return value, so the request or the stop state is looked at before further steps start. Create
 * checks the parts and step views once; the methods then use them untested.
 */
#include "configtool/wizard/ClientIotView.h"

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/DeviceSwitches.h"
#include "configtool/wizard/EulaView.h"
#include "configtool/wizard/IClientIotModel.h"
#include "configtool/wizard/IManagedDeviceStepView.h"
#include "configtool/wizard/IProvisioningStepView.h"
#include "configtool/wizard/ServiceSignInWait.h"
#include "configtool/wizard/StepRegistry.h"
#include "configtool/wizard/SwitchStep.h"
#include "configtool/wizard/WizardOptions.h"
#include "configtool/wizard/WizardStop.h"
#include "configtool/wizard/WizardTexts.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

namespace
{

void WriteBoldLine(std::int32_t textId)
{
    TextConsole::WriteLine(TextConsole::Bold(qxhelper::GetLocalizedTextUtf8(textId)));
}

// Ends the wizard with 0 after a change that worked (or found nothing to do)
// and with 1 after one that failed or was not confirmed in time.
void RequestExitFor(ChangeOutcome outcome)
{
    qxhelper::RequestApplicationExit(outcome == ChangeOutcome::Failed ? 1 : 0);
}
} // namespace

// Uses the default timing: up to 30 seconds for the sign-in, with a spinner tick of 50 ms.
std::shared_ptr<ClientIotView> ClientIotView::Create(Parts parts, const std::shared_ptr<StepRegistry>& registry)
{
    return Create(std::move(parts), registry, Timing());
}

std::shared_ptr<ClientIotView> ClientIotView::Create(Parts parts, const std::shared_ptr<StepRegistry>& registry,
                                                     Timing timing)
{
    if (!registry)
        return nullptr;
    // In this order: each view is made on first use, and the views of the
    // managed-device and provisioning steps make the console login's.
    auto managedDevice =
        std::dynamic_pointer_cast<IManagedDeviceStepView>(registry->GetView(WizardStep::ManagedDevice));
    auto eula = std::dynamic_pointer_cast<EulaView>(registry->GetView(WizardStep::Licence));
    auto provisioning = std::dynamic_pointer_cast<IProvisioningStepView>(registry->GetView(WizardStep::Provisioning));
    // A cast yields null both for a view that is absent and for one of another type, so this one
    // test covers both.
    if (!parts.model || !parts.options || !parts.switches || !managedDevice || !eula || !provisioning)
        return nullptr;
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<ClientIotView>(new ClientIotView(std::move(parts), std::move(managedDevice), std::move(eula),
                                                            std::move(provisioning), timing));
}

ClientIotView::ClientIotView(Parts parts, std::shared_ptr<IManagedDeviceStepView> managedDevice,
                             std::shared_ptr<EulaView> eula, std::shared_ptr<IProvisioningStepView> provisioning,
                             Timing timing)
    : m_parts(std::move(parts)), m_managedDevice(std::move(managedDevice)), m_eula(std::move(eula)),
      m_provisioning(std::move(provisioning)), m_timing(timing)
{
}

ClientIotView::~ClientIotView() = default;

void ClientIotView::ShowHeader()
{
    // Once per view: a later call returns before the screen is cleared, so text already written
    // stays.
    if (m_headerShown)
        return;
    m_headerShown = true;
    TextConsole::ClearScreen();
    TextConsole::NewLines(2);
    WriteBoldLine(kTextWizardTitle);
    TextConsole::NewLines(2);
}

void ClientIotView::HandleLicenseOption()
{
    // An acceptance option that is unset and one that is false count the same, and both fall
    // through to the next test. With the licence already accepted and no licence option given,
    // nothing is written and Run goes on.
    const WizardOptions& options = *m_parts.options;
    if (options.licenseAccepted.value_or(false))
    {
        TextConsole::ClearScreen();
        m_eula->Show();
        m_eula->Accept(); // an unconfirmed acceptance has requested 1 already
        qxhelper::RequestApplicationExit(0);
    }
    else if (options.licenseMode == LicenseMode::Show)
    {
        TextConsole::ClearScreen();
        m_eula->Show();
        qxhelper::RequestApplicationExit(0);
    }
    else if (!m_eula->IsAccepted())
    {
        TextConsole::ClearScreen();
        ShowHeader();
        m_eula->Run();
    }
}

bool ClientIotView::WaitForLogin()
{
    return WaitForServiceSignIn([this] { return m_parts.model->IsLoggedIn(); }, m_timing.loginWait,
                                m_timing.spinnerTick);
}

void ClientIotView::ShowNotManaged()
{
    TextConsole::NewLines(1);
    TextConsole::WriteLine(TextConsole::Bold("*** " + qxhelper::GetLocalizedTextUtf8(kTextNotManaged) + " ***"));
    TextConsole::NewLines(1);
}

void ClientIotView::RunAssignMode()
{
    TextConsole::ClearScreen();
    ShowHeader();
    TextConsole::WriteLine(TextConsole::WordWrap(qxhelper::GetLocalizedTextUtf8(kTextWizardIntroduction), 0));
    TextConsole::NewLines(2);
    if (!WaitForLogin())
    {
        qxhelper::RequestApplicationExit(1);
        return;
    }
    // Declined, stopped or failed: a code the step requested stands.
    if (m_managedDevice->Run() != AssignmentResult::Assigned)
    {
        qxhelper::RequestApplicationExit(0);
        return;
    }
    // The step's own result is not enough: provisioning starts only once the device state confirms
    // the assignment.
    if (!m_managedDevice->IsManagedDevice())
    {
        ShowNotManaged();
        ShowWizardAbortNotice();
        return;
    }
    m_provisioning->Run();
    // A stop during provisioning must not be followed by changes to the device's switches.
    if (IsWizardStopRequested())
        return;
    // Every assignment ends with these switches on; only a failure is shown.
    ChangeOutcome outcome = ChangeOutcome::Done;
    for (const DeviceSwitch& device : DeviceSwitches())
    {
        if (!device.service.onAfterAssignment)
            continue;
        const SwitchRequest on{&device, SwitchAction::Enable};
        const ChangeOutcome switched = m_parts.switches->Apply(on);
        // One failure does not end the loop, and a later success does not clear it. With three
        // switches of which the second fails, the third is still applied, only the second is
        // reported and the exit code is 1. With no switch to turn on, the outcome stays Done and
        // the code is 0.
        if (switched == ChangeOutcome::Failed)
        {
            SwitchStep::Say(on, switched);
            outcome = switched;
        }
    }
    RequestExitFor(outcome);
}

void ClientIotView::RunUnmanage()
{
    // Tested before the wait, so that a stopped wizard does not start waiting for a sign-in.
    if (IsWizardStopRequested())
        return;
    if (!WaitForLogin())
    {
        qxhelper::RequestApplicationExit(1);
        return;
    }
    const ChangeOutcome outcome = m_parts.model->Unmanage();
    TextConsole::NewLines(1);
    WriteBoldLine(outcome == ChangeOutcome::Done ? kTextUnmanaged : kTextUnmanageFailed);
    TextConsole::NewLines(1);
    RequestExitFor(outcome);
}

void ClientIotView::RunSwitch()
{
    if (!WaitForLogin())
    {
        qxhelper::RequestApplicationExit(1);
        return;
    }
    // The request is dereferenced without a test; Run comes here only when it is set.
    RequestExitFor(m_parts.switches->Run(*m_parts.options->switchRequest));
}

void ClientIotView::Run()
{
    HandleLicenseOption();
    // Showing or accepting the licence by option ends the run here, even when assignment was asked
    // for as well.
    if (qxhelper::IsApplicationExitRequested())
        return;
    const WizardOptions& options = *m_parts.options;
    // Comes before the managed test below, because a device to be assigned need not be managed
    // yet.
    if (options.assignMode)
    {
        RunAssignMode();
        return;
    }
    if (!m_managedDevice->IsManagedDevice())
    {
        ShowNotManaged();
        qxhelper::RequestApplicationExit(0);
        return;
    }
    // Unmanage wins when a switch request is given too. With neither, there is nothing to run and
    // the code is 1.
    if (options.unmanage)
        RunUnmanage();
    else if (options.switchRequest)
        RunSwitch();
    else
        qxhelper::RequestApplicationExit(1);
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

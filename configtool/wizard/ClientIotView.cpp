#include "configtool/wizard/ClientIotView.h"


#include "configtool/console/TextConsole.h"
#include "configtool/wizard/EulaView.h"
#include "configtool/wizard/IClientIotModel.h"
#include "configtool/wizard/IManagedDeviceStepView.h"
#include "configtool/wizard/IProvisioningStepView.h"
#include "configtool/wizard/MicroServiceView.h"
#include "configtool/wizard/ServiceSignInWait.h"
#include "configtool/wizard/StepRegistry.h"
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

// Ends the wizard with 0 after a step that worked (or found nothing to do)
// and with 1 after one that failed or was not confirmed in time.
void RequestExitFor(std::int32_t result)
{
    qxhelper::RequestApplicationExit(result == IClientIotModel::Failed ? 1 : 0);
}
} // namespace

std::shared_ptr<ClientIotView> ClientIotView::Create(const std::shared_ptr<IClientIotModel>& model,
                                                     const std::shared_ptr<StepRegistry>& registry)
{
    return Create(model, registry, Timing());
}

std::shared_ptr<ClientIotView> ClientIotView::Create(const std::shared_ptr<IClientIotModel>& model,
                                                     const std::shared_ptr<StepRegistry>& registry, Timing timing)
{
    if (!registry)
        return nullptr;
    // In this order: each view is made on first use, and the views of the
    // managed-device and provisioning steps make the console login's.
    auto managedDevice =
        std::dynamic_pointer_cast<IManagedDeviceStepView>(registry->GetView(WizardStep::ManagedDevice));
    auto eula = std::dynamic_pointer_cast<EulaView>(registry->GetView(WizardStep::Licence));
    auto provisioning = std::dynamic_pointer_cast<IProvisioningStepView>(registry->GetView(WizardStep::Provisioning));
    auto ruleEngine = std::dynamic_pointer_cast<MicroServiceView>(registry->GetView(WizardStep::RuleEngine));
    auto edgeManagement = std::dynamic_pointer_cast<MicroServiceView>(registry->GetView(WizardStep::EdgeManagement));
    if (!model || !managedDevice || !eula || !provisioning || !ruleEngine || !edgeManagement)
        return nullptr;
    return std::shared_ptr<ClientIotView>(new ClientIotView(model, std::move(managedDevice), std::move(eula),
                                                            std::move(provisioning), std::move(ruleEngine),
                                                            std::move(edgeManagement), timing));
}

ClientIotView::ClientIotView(std::shared_ptr<IClientIotModel> model,
                             std::shared_ptr<IManagedDeviceStepView> managedDevice, std::shared_ptr<EulaView> eula,
                             std::shared_ptr<IProvisioningStepView> provisioning,
                             std::shared_ptr<MicroServiceView> ruleEngine,
                             std::shared_ptr<MicroServiceView> edgeManagement, Timing timing)
    : m_model(std::move(model)), m_managedDevice(std::move(managedDevice)), m_eula(std::move(eula)),
      m_provisioning(std::move(provisioning)), m_ruleEngine(std::move(ruleEngine)),
      m_edgeManagement(std::move(edgeManagement)), m_timing(timing)
{
}

ClientIotView::~ClientIotView() = default;

void ClientIotView::ShowHeader()
{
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
    if (m_model->IsLicenseAcceptedByOption())
    {
        TextConsole::ClearScreen();
        m_eula->Show();
        m_eula->Accept(); // an unconfirmed acceptance has requested 1 already
        qxhelper::RequestApplicationExit(0);
    }
    else if (m_model->IsLicenseShow())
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
    return WaitForServiceSignIn([this] { return m_model->IsLoggedIn(); }, m_timing.loginWait, m_timing.spinnerTick);
}

std::int32_t ClientIotView::RunMonitoring()
{
    const bool enable = m_model->IsMonitorEnable();
    const std::int32_t result = m_model->SetMonitoring(enable);
    if (result == IClientIotModel::Done)
        WriteBoldLine(enable ? kTextMonitoringOn : kTextMonitoringOff);
    else if (result == IClientIotModel::Failed)
        WriteBoldLine(enable ? kTextMonitoringOnFailed : kTextMonitoringOffFailed);
    else if (result == IClientIotModel::AlreadySo)
    {
        TextConsole::NewLines(1);
        WriteBoldLine(enable ? kTextMonitoringAlreadyOn : kTextMonitoringAlreadyOff);
        TextConsole::NewLines(1);
    }
    return result;
}

std::int32_t ClientIotView::RunMicroService()
{
    if (m_model->IsRuleEngine())
        return m_ruleEngine->Run();
    if (m_model->IsEdgeManagement())
        return m_edgeManagement->Run();
    return IClientIotModel::Done;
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
    // Below 2: stopped, declined or failed; a code the step requested stands.
    if (m_managedDevice->Run() < 2)
    {
        qxhelper::RequestApplicationExit(0);
        return;
    }
    if (!m_managedDevice->IsManagedDevice())
    {
        ShowNotManaged();
        ShowWizardAbortNotice();
        return;
    }
    m_provisioning->Run();
    if (IsWizardStopRequested())
        return;
    // Every assignment ends with monitoring on; only a failure is shown.
    const std::int32_t monitoring = m_model->SetMonitoring(true);
    if (monitoring == IClientIotModel::Failed)
        WriteBoldLine(kTextMonitoringOnFailed);
    RequestExitFor(monitoring);
}

void ClientIotView::Run()
{
    HandleLicenseOption();
    if (qxhelper::IsApplicationExitRequested())
        return;
    if (m_model->IsAssignMode())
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
    if (m_model->IsUnmanage())
    {
        if (IsWizardStopRequested())
            return;
        if (!WaitForLogin())
        {
            qxhelper::RequestApplicationExit(1);
            return;
        }
        const std::int32_t result = m_model->Unmanage();
        TextConsole::NewLines(1);
        WriteBoldLine(result == IClientIotModel::Done ? kTextUnmanaged : kTextUnmanageFailed);
        TextConsole::NewLines(1);
        RequestExitFor(result);
        return;
    }
    if (m_model->IsMonitor())
    {
        if (!WaitForLogin())
        {
            qxhelper::RequestApplicationExit(1);
            return;
        }
        RequestExitFor(RunMonitoring());
        return;
    }
    if (m_model->IsMicroService())
    {
        if (!WaitForLogin())
        {
            qxhelper::RequestApplicationExit(1);
            return;
        }
        RequestExitFor(RunMicroService());
        return;
    }
    qxhelper::RequestApplicationExit(1);
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

/*
 * Checks that the account logged in to the console is the one that owns the device. Run takes the
 * login result from the login view and returns silently for the owner; without a result, or with
 * another account, it calls the abort notice. The notice is passed in as a callback, and Create
 * makes sure that all three parts are there, so Run uses them unchecked.
 */
#include "configtool/wizard/ProvisioningConfigurationView.h"

#include <utility>

#include <boost/format.hpp>

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/IConsoleLoginStepView.h"
#include "configtool/wizard/ILoginResultModel.h"
#include "configtool/wizard/IProvisioningModel.h"
#include "configtool/wizard/WizardTexts.h"
#include "foundation/logging/Log.h"
#include "foundation/resources/StringTable.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

std::shared_ptr<ProvisioningConfigurationView> ProvisioningConfigurationView::Create(
    std::shared_ptr<IConsoleLoginStepView> loginView, std::unique_ptr<IProvisioningModel> model,
    std::function<void()> showAbortNotice)
{
    // An empty std::function throws when it is called, so it is refused here together with the
    // null pointers.
    if (!loginView || !model || !showAbortNotice)
        return nullptr;
    return std::shared_ptr<ProvisioningConfigurationView>(
        new ProvisioningConfigurationView(std::move(loginView), std::move(model), std::move(showAbortNotice)));
}

ProvisioningConfigurationView::ProvisioningConfigurationView(std::shared_ptr<IConsoleLoginStepView> loginView,
                                                             std::unique_ptr<IProvisioningModel> model,
                                                             std::function<void()> showAbortNotice)
    : m_loginView(std::move(loginView)), m_model(std::move(model)), m_showAbortNotice(std::move(showAbortNotice))
{
}

void ProvisioningConfigurationView::Run()
{
    const auto login = m_loginView->Login();
    if (!login)
    {
        // Without a login result there is no account to compare, so the abort notice comes without
        // the mismatch text.
        m_showAbortNotice();
        return;
    }
    if (login->IsCurrentAccountOwner())
        return;

    // The name and both IDs go to the log; the console line below is built without them.
    qxhelper::LogFormat(
        boost::wformat(L"Configuration: current account (%1%, %2%) does not match owning manager account (%3%)") %
            login->GetAccountName() % login->GetAccountID() % login->GetOwningManagerAccountID(),
        qxhelper::LogLevelWarning);
    TextConsole::NewLines(1);
    TextConsole::WriteLine(TextConsole::Bold("*** " + qxhelper::GetLocalizedTextUtf8(kTextNotOwner) + " ***"));
    TextConsole::NewLines(1);
    m_showAbortNotice();
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

#pragma once

#include <functional>
#include <memory>

#include "configtool/wizard/IProvisioningStepView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class IConsoleLoginStepView;
class IProvisioningModel;

// The check after an assignment that the account which did it is now the
// device's owning manager. Only then may the wizard switch monitoring on for
// that account; otherwise the wizard ends with the abort notice.
class ProvisioningConfigurationView : public IProvisioningStepView
{
public:
    // Empty without the login view, the model or the abort notice.
    static std::shared_ptr<ProvisioningConfigurationView> Create(std::shared_ptr<IConsoleLoginStepView> loginView,
                                                                 std::unique_ptr<IProvisioningModel> model,
                                                                 std::function<void()> showAbortNotice);

    void Run() override;

private:
    ProvisioningConfigurationView(std::shared_ptr<IConsoleLoginStepView> loginView,
                                  std::unique_ptr<IProvisioningModel> model, std::function<void()> showAbortNotice);

    std::shared_ptr<IConsoleLoginStepView> m_loginView;
    std::unique_ptr<IProvisioningModel> m_model;
    std::function<void()> m_showAbortNotice;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

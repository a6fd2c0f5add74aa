#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configtool/wizard/IManagedDeviceStepView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class IConsoleLoginStepView;
class ILoginResultModel;
class IManagedDeviceModel;

// The console dialogue of the managed-device step: asks whether this device
// is (re-)assigned, has the console login step log in, and drives the model
// through resolution, creation of the computer entry and the assignment.
//
// Names that come from the account (group, display name, owner, alias) are
// shown only after control characters are taken out, and only ever as
// arguments of a text: a question is formatted once, with every argument, so
// a "%" in a name is shown as it is and cannot change the question.
class ManagedDeviceView : public IManagedDeviceStepView
{
public:
    // The wizard-wide stop check and abort notice.
    struct WizardHooks
    {
        std::function<bool()> isStopRequested;
        std::function<void()> showAbortNotice;
    };

    // Empty without a model, a login view or both hooks.
    static std::shared_ptr<ManagedDeviceView> Create(std::unique_ptr<IManagedDeviceModel> model,
                                                     std::shared_ptr<IConsoleLoginStepView> loginView,
                                                     WizardHooks hooks);

    AssignmentResult Run() override;
    bool IsManagedDevice() override;

private:
    ManagedDeviceView(std::unique_ptr<IManagedDeviceModel> model, std::shared_ptr<IConsoleLoginStepView> loginView,
                      WizardHooks hooks);

    AssignmentResult RunManaged(bool& reassign);
    AssignmentResult ConfirmAssignment();
    AssignmentResult AssignDevice();
    // Asks the question of text id, formatted with the arguments, then the
    // yes word, the no word and the default slot; the arguments must be
    // cleaned outside text or our own. Answers the default when the question
    // cannot be formatted, the input ends or the wizard stops.
    bool AskYesNo(std::int32_t textId, const std::vector<std::string>& arguments, bool defaultYes);
    bool IsStopRequested() const;
    void ShowAbortNotice() const;

    std::shared_ptr<ILoginResultModel> m_loginResult;
    std::unique_ptr<IManagedDeviceModel> m_model;
    std::shared_ptr<IConsoleLoginStepView> m_loginView;
    WizardHooks m_hooks;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

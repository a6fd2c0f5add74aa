#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "configtool/wizard/IConsoleLoginModel.h"
#include "configtool/wizard/IConsoleLoginStepView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class IResourceModel;

// The console login step: asks on the console for the account's user name and
// password (without echo) and, when the server wants one, a two-factor code,
// and logs in through the model. Runs on the wizard thread. The end of input
// or a terminal that cannot hide the password cancels the wizard (abort
// notice, exit code 2); nothing is sent with credentials nobody typed.
class ConsoleLoginView : public IConsoleLoginStepView
{
public:
    struct Timing
    {
        // How long the device service may take to report its own login, and
        // the spinner's tick while it does.
        std::chrono::milliseconds serviceWait{std::chrono::seconds(30)};
        std::chrono::milliseconds spinnerTick{50};
    };

    // Empty when either is missing.
    static std::shared_ptr<ConsoleLoginView> Create(std::unique_ptr<IConsoleLoginModel> model,
                                                    std::shared_ptr<IResourceModel> resources);
    static std::shared_ptr<ConsoleLoginView> Create(std::unique_ptr<IConsoleLoginModel> model,
                                                    std::shared_ptr<IResourceModel> resources, const Timing& timing);

    std::shared_ptr<ILoginResultModel> Login() override;
    void Logout() override;

    // The two-factor prompt: asks until the answer is a non-zero decimal
    // number that fits in 32 bits (an optional sign allowed), then answers
    // with it. Returns without an answer at the end of input or when the
    // wizard is to stop.
    static void AskTfaCode(const IConsoleLoginModel::TfaResponder& respond);
    // The whole answer as such a number; 0 for anything else.
    static std::int32_t ParseTfaCode(const std::string& answer);

private:
    ConsoleLoginView(std::unique_ptr<IConsoleLoginModel> model, std::shared_ptr<IResourceModel> resources,
                     const Timing& timing);

    // False when the service did not log in in time (text written, exit
    // code 1 requested), an exit was requested or the thread was stopped.
    bool WaitForServiceLogin();

    const std::unique_ptr<IConsoleLoginModel> m_model;
    const std::shared_ptr<IResourceModel> m_resources;
    const Timing m_timing;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

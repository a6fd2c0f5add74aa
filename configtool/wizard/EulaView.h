#pragma once

#include <memory>

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class IEulaModel;
class IResourceModel;

// The licence step: shows the licence terms and has them accepted, on the console or
// by the command line.
class EulaView : public IView
{
public:
    // Empty when a part is missing.
    static std::shared_ptr<EulaView> Create(std::unique_ptr<IEulaModel> model,
                                            std::shared_ptr<IResourceModel> resources);
    ~EulaView() override;

    void Show();
    // false when the service did not confirm the acceptance: the failure
    // text is written and exit code 1 requested.
    bool Accept();
    bool IsAccepted();
    // Asks until the yes or the no word comes. false after the no word, a
    // stop request, the end of input (abort notice) or an unconfirmed
    // acceptance.
    bool AskForAcceptance();
    // Nothing when accepted already; otherwise asks, and requests exit code 0
    // when the licence was not accepted (unless an earlier request stands).
    void Run();

private:
    EulaView(std::unique_ptr<IEulaModel> model, std::shared_ptr<IResourceModel> resources);

    std::unique_ptr<IEulaModel> m_model;
    std::shared_ptr<IResourceModel> m_resources;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

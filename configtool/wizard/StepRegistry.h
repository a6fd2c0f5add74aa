#pragma once

#include <functional>
#include <map>
#include <memory>

#include "configtool/wizard/IView.h"
#include "configtool/wizard/WizardStep.h"
#include "foundation/locks/Mutex.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// Step to view factory, with the view each factory made. Factories hold the
// registry only weakly.
class StepRegistry
{
public:
    using Factory = std::function<std::shared_ptr<IView>()>;

    // False, and the registered factory kept, when the step is taken.
    bool RegisterStep(WizardStep step, Factory factory);
    // The cached view, made on first use; empty for an unknown step or when
    // the factory made nothing (which is not cached, so a later call tries
    // again).
    std::shared_ptr<IView> GetView(WizardStep step);

private:
    struct Entry
    {
        Factory factory;
        std::shared_ptr<IView> view;
    };

    qxhelper::Mutex m_mutex;
    std::map<WizardStep, Entry> m_steps QX_GUARDED_BY(m_mutex);
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

#include "configtool/wizard/StepRegistry.h"

#include "foundation/locks/MutexLock.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

bool StepRegistry::RegisterStep(WizardStep step, Factory factory)
{
    qxhelper::MutexLock lock(m_mutex);
    return m_steps.emplace(step, Entry{std::move(factory), nullptr}).second;
}

std::shared_ptr<IView> StepRegistry::GetView(WizardStep step)
{
    Factory factory;
    {
        qxhelper::MutexLock lock(m_mutex);
        const auto found = m_steps.find(step);
        if (found == m_steps.end())
            return nullptr;
        if (found->second.view || !found->second.factory)
            return found->second.view;
        factory = found->second.factory;
    }
    // Made outside the lock: a factory asks for the views of the steps its
    // view is built on.
    std::shared_ptr<IView> made = factory();
    if (!made)
        return nullptr;
    qxhelper::MutexLock lock(m_mutex);
    std::shared_ptr<IView>& cached = m_steps[step].view;
    // A view that another caller made meanwhile stays the one handed out.
    if (!cached)
        cached = std::move(made);
    return cached;
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

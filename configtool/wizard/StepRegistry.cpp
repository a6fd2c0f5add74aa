#include "configtool/wizard/StepRegistry.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

bool StepRegistry::RegisterStep(std::int32_t id, Factory factory)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_steps.emplace(id, Entry{std::move(factory), nullptr}).second;
}

std::shared_ptr<IView> StepRegistry::GetView(std::int32_t id)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const auto found = m_steps.find(id);
    if (found == m_steps.end())
        return nullptr;
    if (!found->second.view && found->second.factory)
    {
        std::shared_ptr<IView> made = found->second.factory();
        if (made)
            found->second.view = made;
        return made;
    }
    return found->second.view;
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

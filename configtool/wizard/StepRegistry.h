#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// Step id to view factory, with the view each factory made. Step ids: 0 the
// step runner, 1 console login, 2 licence, 3 managed device, 5 provisioning,
// 6 rule engine, 7 edge management. Factories hold the registry only weakly.
class StepRegistry
{
public:
    using Factory = std::function<std::shared_ptr<IView>()>;

    // False, and the registered factory kept, when the id is taken.
    bool RegisterStep(std::int32_t id, Factory factory);
    // The cached view, made on first use; empty for an unknown id or when
    // the factory made nothing (which is not cached, so a later call tries
    // again).
    std::shared_ptr<IView> GetView(std::int32_t id);

private:
    struct Entry
    {
        Factory factory;
        std::shared_ptr<IView> view;
    };

    // Recursive: a factory may ask for the views of other steps.
    std::recursive_mutex m_mutex;
    std::map<std::int32_t, Entry> m_steps;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

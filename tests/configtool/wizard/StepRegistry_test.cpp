/*
 * Checks how the step registry makes and keeps views. A factory is registered for a step and runs
 * when the view is first asked for; a view it returns is kept and handed out again, while an empty
 * result is dropped so that the next request runs the factory once more. A factory may itself ask
 * the registry for another step's view.
 */
#include <gtest/gtest.h>

#include <memory>

#include "configtool/wizard/StepRegistry.h"

using qxviewlayer::ConfigurationWizard::IView;
using qxviewlayer::ConfigurationWizard::StepRegistry;
using qxviewlayer::ConfigurationWizard::WizardStep;

namespace
{
struct View : IView
{
};
} // namespace

TEST(StepRegistry, MakesEachViewOnceAndKeepsTheFirstFactory)
{
    StepRegistry registry;
    int made = 0;
    EXPECT_TRUE(registry.RegisterStep(WizardStep::StepRunner,
                                      [&]
                                      {
                                          ++made;
                                          return std::make_shared<View>();
                                      }));
    // This factory returns nothing, so if it replaced the first one, GetView() below would give
    // null.
    EXPECT_FALSE(registry.RegisterStep(WizardStep::StepRunner, [] { return std::shared_ptr<IView>(); }));
    EXPECT_EQ(nullptr, registry.GetView(static_cast<WizardStep>(4)));

    const std::shared_ptr<IView> first = registry.GetView(WizardStep::StepRunner);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, registry.GetView(WizardStep::StepRunner));
    EXPECT_EQ(1, made);
}

TEST(StepRegistry, AnEmptyResultIsNotCachedAndFactoriesMayAskForOtherSteps)
{
    auto registry = std::make_shared<StepRegistry>();
    bool ready = false;
    registry->RegisterStep(WizardStep::ManagedDevice,
                           [&]() -> std::shared_ptr<IView> { return ready ? std::make_shared<View>() : nullptr; });
    // The registry stores the factory, so a shared pointer captured in it would form a cycle and
    // keep the registry alive.
    std::weak_ptr<StepRegistry> weak = registry;
    std::shared_ptr<IView> inner;
    registry->RegisterStep(WizardStep::StepRunner,
                           [weak, &inner]() -> std::shared_ptr<IView>
                           {
                               auto locked = weak.lock();
                               inner = locked ? locked->GetView(WizardStep::ManagedDevice) : nullptr;
                               return inner ? std::make_shared<View>() : nullptr;
                           });

    EXPECT_EQ(nullptr, registry->GetView(WizardStep::StepRunner));
    ready = true;
    EXPECT_NE(nullptr, registry->GetView(WizardStep::StepRunner));
    // The view made during the nested request was cached too.
    EXPECT_EQ(inner, registry->GetView(WizardStep::ManagedDevice));
}

#include <gtest/gtest.h>

#include <memory>

#include "configtool/wizard/StepRegistry.h"

using qxviewlayer::ConfigurationWizard::IView;
using qxviewlayer::ConfigurationWizard::StepRegistry;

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
    EXPECT_TRUE(registry.RegisterStep(0, [&] {
        ++made;
        return std::make_shared<View>();
    }));
    EXPECT_FALSE(registry.RegisterStep(0, [] { return std::shared_ptr<IView>(); }));
    EXPECT_EQ(nullptr, registry.GetView(4));

    const std::shared_ptr<IView> first = registry.GetView(0);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, registry.GetView(0));
    EXPECT_EQ(1, made);
}

TEST(StepRegistry, AnEmptyResultIsNotCachedAndFactoriesMayAskForOtherSteps)
{
    auto registry = std::make_shared<StepRegistry>();
    bool ready = false;
    registry->RegisterStep(3, [&]() -> std::shared_ptr<IView> {
        return ready ? std::make_shared<View>() : nullptr;
    });
    std::weak_ptr<StepRegistry> weak = registry;
    std::shared_ptr<IView> inner;
    registry->RegisterStep(0, [weak, &inner]() -> std::shared_ptr<IView> {
        auto locked = weak.lock();
        inner = locked ? locked->GetView(3) : nullptr;
        return inner ? std::make_shared<View>() : nullptr;
    });

    EXPECT_EQ(nullptr, registry->GetView(0));
    ready = true;
    EXPECT_NE(nullptr, registry->GetView(0));
    EXPECT_EQ(inner, registry->GetView(3));
}

#pragma once

#include <cstdint>
#include <memory>

#include "configtool/wizard/IView.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

class IMicroServiceViewModel;

// The rule engine and edge management steps: one switch and its result
// line. The two steps differ only in their texts.
class MicroServiceView : public IView
{
public:
    struct Texts
    {
        std::int32_t switchedOn;
        std::int32_t switchedOff;
        std::int32_t alreadyOn;
        std::int32_t alreadyOff;
        std::int32_t failed;
    };
    static const Texts RuleEngineTexts;
    static const Texts EdgeManagementTexts;

    MicroServiceView(std::unique_ptr<IMicroServiceViewModel> viewModel, const Texts& texts);
    ~MicroServiceView() override;

    // The view model's result (IMicroServiceViewModel::Done, Failed,
    // AlreadySo); -1 when nothing was asked (a stop, or no action).
    std::int32_t Run();

private:
    std::unique_ptr<IMicroServiceViewModel> m_viewModel;
    const Texts m_texts;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

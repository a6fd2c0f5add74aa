/*
 * Switches one microservice through the view model and prints one bold line with the outcome. Run
 * checks for a stop and for a requested action first, then lets ProcessAction work and picks the
 * text from its result and the direction asked for. The result goes back to the caller unchanged.
 */
#include "configtool/wizard/MicroServiceView.h"

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/IMicroServiceViewModel.h"
#include "configtool/wizard/WizardStop.h"
#include "configtool/wizard/WizardTexts.h"
#include "foundation/resources/StringTable.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// The values fill Texts by position, so they must keep the order on, off, already on, already off,
// failed.
const MicroServiceView::Texts MicroServiceView::RuleEngineTexts{
    kTextRuleEngineOn, kTextRuleEngineOff, kTextRuleEngineAlreadyOn, kTextRuleEngineAlreadyOff, kTextChangeFailed};
const MicroServiceView::Texts MicroServiceView::EdgeManagementTexts{kTextEdgeManagementOn, kTextEdgeManagementOff,
                                                                    kTextEdgeManagementAlreadyOn,
                                                                    kTextEdgeManagementAlreadyOff, kTextChangeFailed};

MicroServiceView::MicroServiceView(std::unique_ptr<IMicroServiceViewModel> viewModel, const Texts& texts)
    : m_viewModel(std::move(viewModel)), m_texts(texts)
{
}

// Defined here because deleting the view model needs its full type, which the header only
// declares.
MicroServiceView::~MicroServiceView() = default;

std::int32_t MicroServiceView::Run()
{
    if (IsWizardStopRequested())
        return -1;
    const bool enable = m_viewModel->IsEnableAction();
    if (!enable && !m_viewModel->IsDisableAction())
        return -1;
    const std::int32_t result = m_viewModel->ProcessAction();
    std::int32_t text = 0;
    if (result == IMicroServiceViewModel::Failed)
        text = m_texts.failed;
    else if (result == IMicroServiceViewModel::AlreadySo)
        text = enable ? m_texts.alreadyOn : m_texts.alreadyOff;
    else if (result == IMicroServiceViewModel::Done)
        text = enable ? m_texts.switchedOn : m_texts.switchedOff;
    // 0 stands for no text: a result outside the three known ones is returned without a line.
    if (text == 0)
        return result;
    TextConsole::NewLines(2);
    TextConsole::WriteLine(TextConsole::Bold(qxhelper::GetLocalizedTextUtf8(text)));
    TextConsole::NewLines(1);
    return result;
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

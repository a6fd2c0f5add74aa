/*
 * Records button labels as UTF-8 in a fixed array of four, with nothing drawn.
 */
#include "configtool/handlers/MessageBoxConsoleView.h"

#include "foundation/text/TextConversion.h"

namespace qxviewlayer
{

void MessageBoxConsoleView::SetButton(std::size_t position, const std::wstring& label)
{
    SetButtonLabel(position, label, !label.empty());
}

void MessageBoxConsoleView::SetButtonLabel(std::size_t position, const std::wstring& label, bool labelled)
{
    // Positions 0 to 3 exist; a higher one is ignored here, whereas GetButton throws for it.
    if (position >= m_buttons.size())
        return;
    m_buttons[position].label = qxstd::ToUtf8(label);
    m_buttons[position].labelled = labelled;
}

} // namespace qxviewlayer

#include "configtool/handlers/QXWindowIndicator.h"

#include "configtool/handlers/MessageBoxConsoleView.h"

namespace qxviewlayer
{

QXWindowIndicator::QXWindowIndicator(const std::shared_ptr<MessageBoxConsoleView>& view)
{
    if (!view)
        return;
    m_window = view->GetWindowIdentifier();
    // The view outlives no indicator of its own box; a window change would
    // only update the record.
    m_windowChanged = view->ConnectWindowChanged([this](const WindowIdentifier& window) { m_window = window; });
}

} // namespace qxviewlayer

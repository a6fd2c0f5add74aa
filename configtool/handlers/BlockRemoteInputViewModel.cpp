/*
 * Blocks the view's current window in the model and repeats this for every later window the view
 * reports, for as long as this object holds the connection.
 */
#include "configtool/handlers/BlockRemoteInputViewModel.h"

#include "configtool/handlers/BlockRemoteInputUIModel.h"
#include "configtool/handlers/MessageBoxConsoleView.h"

namespace qxviewlayer
{

BlockRemoteInputViewModel::BlockRemoteInputViewModel(const std::shared_ptr<MessageBoxConsoleView>& view,
                                                     const std::shared_ptr<qxuimodels::BlockRemoteInputUIModel>& model)
    : m_view(view), m_model(model)
{
}

void BlockRemoteInputViewModel::BlockWindow()
{
    const std::shared_ptr<MessageBoxConsoleView> view = m_view.lock();
    if (!view || !m_model)
        return;
    const std::weak_ptr<qxuimodels::BlockRemoteInputUIModel> model = m_model;
    m_windowChanged = view->ConnectWindowChanged(
        [model](const WindowIdentifier& window)
        {
            if (const auto alive = model.lock())
            {
                // Block succeeds only on an empty slot, so the old window must be released first
                // or the new one would be refused.
                alive->Unblock();
                alive->Block(window);
            }
        });
    m_model->Block(view->GetWindowIdentifier());
}

} // namespace qxviewlayer

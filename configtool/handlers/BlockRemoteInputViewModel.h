#pragma once

#include <memory>

#include <boost/signals2/connection.hpp>

namespace qxuimodels
{
class BlockRemoteInputUIModel;
}

namespace qxviewlayer
{

class MessageBoxConsoleView;

// Asks the model to block remote input in the window of one view, and
// follows the view when its window changes.
class BlockRemoteInputViewModel
{
public:
    BlockRemoteInputViewModel(const std::shared_ptr<MessageBoxConsoleView>& view,
                              const std::shared_ptr<qxuimodels::BlockRemoteInputUIModel>& model);

    // Runs on the main thread.
    void BlockWindow();

private:
    std::weak_ptr<MessageBoxConsoleView> m_view;
    std::shared_ptr<qxuimodels::BlockRemoteInputUIModel> m_model;
    boost::signals2::scoped_connection m_windowChanged;
};

} // namespace qxviewlayer

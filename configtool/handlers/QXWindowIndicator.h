#pragma once

#include <memory>

#include <boost/signals2/connection.hpp>

#include "configtool/handlers/WindowIdentifier.h"

namespace qxviewlayer
{

class MessageBoxConsoleView;

// Follows the window of a view for whoever wants to know which window a box
// is in. The console's views have none and never change it, so the recorded
// identifier stays the invalid one.
class QXWindowIndicator
{
public:
    explicit QXWindowIndicator(const std::shared_ptr<MessageBoxConsoleView>& view);

private:
    WindowIdentifier m_window;
    boost::signals2::scoped_connection m_windowChanged;
};

} // namespace qxviewlayer

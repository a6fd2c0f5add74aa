#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDispatcher.h"

namespace qxhelper
{
class ISettings;
}

namespace qxgui
{

// What a console message box is wired to: the main thread, which makes,
// changes and drops its view, and the settings its default time-out comes
// from (not kept alive). Without a main thread no box can be made.
struct MessageBoxLinks
{
    boost::shared_ptr<qxclientbase::IDispatcher> mainThread;
    std::weak_ptr<qxhelper::ISettings> settings;
};

} // namespace qxgui

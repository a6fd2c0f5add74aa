#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "configtool/handlers/MessageBoxLinks.h"
#include "ipc/service/IMessageBox.h"

namespace qxviewlayer
{
class MessageBoxConsoleView;
}

namespace qxgui
{

// The kind of every button this program sets: a plain button.
constexpr std::int32_t DefaultButtonKind = 2;

// A console message box on the given links: it keeps what it is given and
// shows nothing (see MessageBoxConsoleView). Empty unless the process is in
// console UI mode.
std::shared_ptr<qxshared::IMessageBox> CreateMessageBox(const MessageBoxLinks& links);
// The same box with its caption, text, the labels of the four button types
// (type 0: that button has no label) and a timer.
std::shared_ptr<qxshared::IMessageBox> CreateMessageBox(const MessageBoxLinks& links, const std::wstring& caption,
                                                        const std::wstring& text, std::int32_t type1,
                                                        std::int32_t type2, std::int32_t type3, std::int32_t type4,
                                                        std::uint32_t seconds, std::int32_t timerButton);
// The label of a button type (1 to 52); "Undefined" for any other type.
std::wstring GetButtonText(std::int32_t type);
// The text id behind a button type, 0 for none.
std::int32_t GetButtonTextId(std::int32_t type);

namespace Detail
{
// The view of a console box (what its buttons say), for checks; empty for
// any other box.
std::shared_ptr<qxviewlayer::MessageBoxConsoleView> GetConsoleView(const std::shared_ptr<qxshared::IMessageBox>& box);

// Runs the task on the main thread (at once when called there) and waits
// for it, at most the main-thread wait. False when the task did not run in
// that time or was dropped because no main thread takes work (or there is
// none).
bool RunOnMainThreadAndWait(const boost::shared_ptr<qxclientbase::IDispatcher>& mainThread, std::function<void()> task);
// Late in shutdown the main thread may no longer pump its queue; a box then
// gives up waiting after this long (5 s unless a test sets it).
void SetMainThreadWait(std::chrono::milliseconds wait);
std::chrono::milliseconds GetMainThreadWait();
} // namespace Detail

} // namespace qxgui

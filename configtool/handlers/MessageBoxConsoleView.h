#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "configtool/handlers/WindowIdentifier.h"

namespace qxviewlayer
{

// The view of a console message box. A message box would take the console
// away from the wizard's questions, so the view has no window, prints
// nothing and reads nothing; it only keeps the button labels it is given.
// It reports itself valid and visible, so its box counts as open until it
// is closed by the handler.
class MessageBoxConsoleView
{
public:
    struct ButtonRecord
    {
        bool enabled = false;
        bool labelled = false;
        std::string label; // UTF-8
    };
    using CloseRequestHandler = std::function<bool()>;
    using ButtonHandler = std::function<void(std::uint8_t position)>;
    using WindowChangedHandler = std::function<void(const WindowIdentifier& window)>;

    virtual ~MessageBoxConsoleView() = default;

    bool IsValid() const { return true; }
    bool IsVisible() const { return true; }
    WindowIdentifier GetWindowIdentifier() const { return InvalidWindowIdentifier; }
    // There is no window to change: the connection is empty and never fires.
    boost::signals2::connection ConnectWindowChanged(const WindowChangedHandler&) { return {}; }
    void Close(std::int32_t) {}
    void SetTimer(std::uint32_t, std::int32_t) {}

    void SetButton(std::size_t position, const std::wstring& label);
    void SetButtonLabel(std::size_t position, const std::wstring& label, bool labelled);
    const ButtonRecord& GetButton(std::size_t position) const { return m_buttons.at(position); }
    void SetCloseRequestHandler(CloseRequestHandler handler) { m_closeRequest = std::move(handler); }
    void SetButtonHandler(ButtonHandler handler) { m_buttonHandler = std::move(handler); }

private:
    std::array<ButtonRecord, 4> m_buttons;
    CloseRequestHandler m_closeRequest;
    ButtonHandler m_buttonHandler;
};

} // namespace qxviewlayer

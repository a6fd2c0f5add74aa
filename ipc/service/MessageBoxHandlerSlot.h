#pragma once

#include <cstdint>
#include <memory>

namespace qxshared
{

class CQXMessageBoxHandler;

// The process-wide message-box handler. The configuration tool, above this
// layer, makes it and installs it here; empty before that and after the tool
// releases it. The IPC object is handed the handler it shows and closes
// boxes on (InterProcessGUI::SetMessageBoxes).
void SetMessageBoxHandler(const std::shared_ptr<CQXMessageBoxHandler>& handler);

// How the process talks to its user; message boxes exist only on the console.
constexpr std::int32_t UiModeNone = 0;
constexpr std::int32_t UiModeConsole = 2;
void SetUiMode(std::int32_t mode);
std::int32_t GetUiMode();

} // namespace qxshared

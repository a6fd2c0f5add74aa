#pragma once

#include <functional>
#include <memory>

namespace qxgui
{
class InterProcessGUI;
} // namespace qxgui

namespace qxmodellocator
{

class IBackendRoot;

// The account-info command handler lives with the tool's handlers, which
// read the account through the root; the root must not reach up to them.
// The program's start-up therefore tells the root how to make it, before
// the root is built. The root keeps what the function returns for its life.
using AccountInfoHandlerFactory = std::function<std::shared_ptr<void>(
    const std::shared_ptr<qxgui::InterProcessGUI>& ipc, const std::weak_ptr<IBackendRoot>& root)>;

// An empty function: the root registers no account-info handler.
void SetAccountInfoHandlerFactory(AccountInfoHandlerFactory factory);
AccountInfoHandlerFactory GetAccountInfoHandlerFactory();

} // namespace qxmodellocator

#include "partnerlist/commands/BuddyProviderCommandHandler.h"

// Stand-in bodies until the handler is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

std::shared_ptr<BuddyProviderCommandHandler> BuddyProviderCommandHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    auto handler = std::make_shared<BuddyProviderCommandHandler>();
    Register(handler, ipc);
    return handler;
}

bool BuddyProviderCommandHandler::HandleCommand(const qxhelper::BCommandPtr&) { return false; }

void BuddyProviderCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands&) {}

} // namespace Detail
} // namespace qxpartnerlist

#include "partnerlist/commands/BuddyProviderCommandHandler.h"

#include "foundation/commands/BCommand.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
constexpr std::uint8_t kBuddyProviderCommandClass = 26;
constexpr std::uint8_t kBuddyProviderNotificationType = 123;
} // namespace

std::shared_ptr<BuddyProviderCommandHandler> BuddyProviderCommandHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    auto handler = std::make_shared<BuddyProviderCommandHandler>();
    Register(handler, ipc);
    return handler;
}

bool BuddyProviderCommandHandler::HandleCommand(const qxhelper::BCommandPtr& command)
{
    if (!command || command->GetCommandClass() != kBuddyProviderCommandClass ||
        command->GetCommandType() != kBuddyProviderNotificationType)
        return false;
    if (m_notification)
        m_notification();
    return true;
}

// Asks for nothing: the provider's notification has no use in this program
// yet, and the link hands a handler only what it asked for.
void BuddyProviderCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands&) {}

} // namespace Detail
} // namespace qxpartnerlist

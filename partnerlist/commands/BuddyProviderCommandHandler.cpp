#include "partnerlist/commands/BuddyProviderCommandHandler.h"

#include "foundation/commands/BCommand.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
} // namespace

std::shared_ptr<BuddyProviderCommandHandler> BuddyProviderCommandHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    auto handler = std::make_shared<BuddyProviderCommandHandler>();
    RegisterForCommands(handler, ipc);
    return handler;
}

bool BuddyProviderCommandHandler::HandleCommand(const qxhelper::BCommandPtr& command)
{
    if (!command || command->GetCommandClass() != PartnerListWire::BuddyProviderClass ||
        command->GetCommandType() != PartnerListWire::TypeBuddyProviderNotification)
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

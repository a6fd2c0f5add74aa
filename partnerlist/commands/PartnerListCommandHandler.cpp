#include "partnerlist/commands/PartnerListCommandHandler.h"

// Stand-in bodies until the handler is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

std::shared_ptr<PartnerListCommandHandler> PartnerListCommandHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    auto handler = std::make_shared<PartnerListCommandHandler>();
    Register(handler, ipc);
    return handler;
}

void PartnerListCommandHandler::SetPartnerList(const boost::shared_ptr<IPartnerListBackend>& list) { m_list = list; }

bool PartnerListCommandHandler::HandleIpcCommand(const qxhelper::BCommandPtr&) { return false; }

void PartnerListCommandHandler::GetHandledCommands(qxinterprocessbase::HandledCommands&) {}

} // namespace Detail
} // namespace qxpartnerlist

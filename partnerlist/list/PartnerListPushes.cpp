#include "partnerlist/list/PartnerList.h"

// Stand-in bodies until this area is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

void PartnerList::ReceivedMoveBuddy(const CommandPtr& command)
{
}

void PartnerList::ReceivedDeleteGroup(const CommandPtr& command)
{
}

void PartnerList::ReceivedBuddyList(const CommandPtr& command)
{
}

void PartnerList::ReceivedDeleteBuddy(const qxhelper::BCommand& command)
{
}

void PartnerList::ReceivedAddBuddy(const qxpartnerlistparser::ParseListResult& parsed)
{
}

void PartnerList::ReceivedAddGroup(const qxhelper::BCommand& command)
{
}

void PartnerList::IgnoreReceivedCommand(const CommandPtr& command)
{
}

void PartnerList::ReceivedContactComputerOnline(const qxhelper::BCommand& command, std::uint32_t state)
{
}

void PartnerList::ReceivedContactComputerOffline(const PListContactComputerID& id, std::uint32_t state)
{
}

void PartnerList::RemoveGroupAndForward(PListGroupID groupId, std::uint32_t reason, const Done& done)
{
}

void PartnerList::RemoveComputerAndForward(PListComputerID computerId, std::uint32_t reason, const Done& done)
{
}

void PartnerList::RemoveContactAndForward(PListContactID contactId, const Done& done)
{
}

void PartnerList::RemoveContactComputerAndForward(const PListContactComputerID& id)
{
}

void PartnerList::AddGroupAndForward(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done)
{
}

void PartnerList::MoveComputerIfNeeded(const PListComputerData& record)
{
}

void PartnerList::MoveContactIfNeeded(const PListContactData& record)
{
}

bool PartnerList::RefreshGroupAndForward(const PListGroupData& record, const qxhelper::ByteArrayTuple& keyBlob)
{
    return {};
}

void PartnerList::UpdateOnlineComputers(const std::vector<qxpartnerlistparser::ParsedOnlineState>& records)
{
}

void PartnerList::MarkGroupRemoved(PListGroupID groupId, std::uint32_t reason)
{
}

} // namespace Detail
} // namespace qxpartnerlist

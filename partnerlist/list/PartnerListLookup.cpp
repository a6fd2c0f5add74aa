#include "partnerlist/list/PartnerList.h"

// Stand-in bodies until this area is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

IPartnerList::Groups PartnerList::GetAllGroups() const
{
    return {};
}

IPartnerList::Contacts PartnerList::GetAllContacts() const
{
    return {};
}

IPartnerList::Contacts PartnerList::GetContactsByAccountID(PListAccountID accountId) const
{
    return {};
}

IPartnerList::Contacts PartnerList::GetContactsByGroupID(PListGroupID groupId) const
{
    return {};
}

IPartnerList::Computers PartnerList::GetAllComputers() const
{
    return {};
}

IPartnerList::Computers PartnerList::GetComputersByMarrockID(const PListMarrockID& marrockId) const
{
    return {};
}

IPartnerList::Computers PartnerList::GetComputersByGroupID(PListGroupID groupId) const
{
    return {};
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByContactID(const PListContactID& contactId) const
{
    return {};
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByNumber(std::uint32_t number) const
{
    return {};
}

boost::shared_ptr<IPListContactComputer> PartnerList::GetContactComputerByID(const PListContactComputerID& id) const
{
    return {};
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByMarrockID(const PListMarrockID& marrockId) const
{
    return {};
}

boost::shared_ptr<IPListContact> PartnerList::GetContactByID(PListContactID id) const
{
    return {};
}

IPartnerList::Contacts PartnerList::GetContactsByMarrockID(const PListMarrockID& marrockId) const
{
    return {};
}

boost::shared_ptr<IPListComputer> PartnerList::GetComputerByID(PListComputerID id) const
{
    return {};
}

boost::shared_ptr<IPListGroup> PartnerList::GetGroupByID(PListGroupID id) const
{
    return {};
}

boost::shared_ptr<IPListSharedDataGroup> PartnerList::GetSharedDataGroup(PListGroupID groupId)
{
    return {};
}

boost::shared_ptr<IPListSharedDataContact> PartnerList::GetSharedDataContact(PListAccountID accountId)
{
    return {};
}

void PartnerList::SendChangedGroupExpandedFlags()
{
}

void PartnerList::ResyncGroupDevices(PListGroupID groupId)
{
}

void PartnerList::AddManagerToGroupDevices(PListGroupID groupId, PListAccountID accountId)
{
}

} // namespace Detail
} // namespace qxpartnerlist

#include "partnerlist/list/PartnerList.h"

// Stand-in bodies until this area is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

boost::signals2::connection PartnerList::RegisterGroupAddedSlot(const IPartnerList::Slot<PListGroupAddedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterGroupRemovedSlot(const IPartnerList::Slot<PListGroupRemovedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactAddedSlot(const IPartnerList::Slot<PListContactAddedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactRemovedSlot(const IPartnerList::Slot<PListContactRemovedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactMovedSlot(const IPartnerList::Slot<PListContactMovedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactComputerAddedSlot( const IPartnerList::Slot<PListContactComputerAddedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactComputerRemovedSlot( const IPartnerList::Slot<PListContactComputerRemovedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterComputerAddedSlot(const IPartnerList::Slot<PListComputerAddedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterComputerRemovedSlot( const IPartnerList::Slot<PListComputerRemovedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterComputerMovedSlot(const IPartnerList::Slot<PListComputerMovedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterSynchronizationSlot(const IPartnerList::Slot<PListSynchronizationArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterPartnerListCompleteSlot(const CompleteSignal::slot_type& slot)
{
    return {};
}

bool PartnerList::IsPartnerListComplete() const
{
    return {};
}

void PartnerList::ForwardAddGroup(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done)
{
}

void PartnerList::ForwardRemoveGroup(const PListGroupID& groupId, Done done)
{
}

void PartnerList::ForwardAddContact(boost::shared_ptr<PListContact> contact, Done done)
{
}

void PartnerList::ForwardRemoveContact(const PListContactID& contactId, Done done)
{
}

void PartnerList::ForwardRemoveComputer(const PListComputerID& computerId, Done done)
{
}

void PartnerList::ForwardRemoveContactComputer(const PListContactComputerID& id)
{
}

void PartnerList::RemoveGroupFromMaps(PartnerListMaps& maps, PListGroupID groupId)
{
}

} // namespace Detail
} // namespace qxpartnerlist

#include "partnerlist/list/PartnerList.h"

// Stand-in bodies until this area is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

boost::signals2::connection PartnerList::RegisterServiceCaseAddedSlot( const IPartnerList::Slot<PListServiceCaseAddedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterServiceCaseRemovedSlot( const IPartnerList::Slot<PListServiceCaseRemovedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterServiceCaseMovedSlot( const IPartnerList::Slot<PListServiceCaseMovedSignalArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactInvitationAddedSlot( const IPartnerList::Slot<PListContactInvitationAddedArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactInvitationRemovedSlot( const IPartnerList::Slot<PListContactInvitationRemovedArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterSharedGroupNotificationAddedSlot( const IPartnerList::Slot<PListSharedGroupNotificationAddedArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterSharedGroupNotificationRemovedSlot( const IPartnerList::Slot<PListSharedGroupNotificationRemovedArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactNotificationAddedSlot( const IPartnerList::Slot<PListContactNotificationAddedArgs>& slot)
{
    return {};
}

boost::signals2::connection PartnerList::RegisterContactNotificationRemovedSlot( const IPartnerList::Slot<PListContactNotificationRemovedArgs>& slot)
{
    return {};
}

std::vector<PListSharedGroupNotification> PartnerList::GetSharedGroupNotifications() const
{
    return {};
}

std::vector<PListContactNotification> PartnerList::GetContactNotifications() const
{
    return {};
}

std::vector<boost::shared_ptr<IPListContactInvitation>> PartnerList::GetContactInvitations() const
{
    return {};
}

std::vector<boost::shared_ptr<IPListContactInvitation>> PartnerList::GetContactInvitationsByGroupID( PListGroupID groupId) const
{
    return {};
}

std::vector<PListContactSuggestion> PartnerList::GetContactSuggestions() const
{
    return {};
}

boost::signals2::connection PartnerList::RegisterForContactSuggestionsRefreshSignal( const IPartnerList::Slot<PListContactSuggestionsRefreshArgs>& slot)
{
    return {};
}

void PartnerList::AddSuggestions(const std::vector<PListContactSuggestion>& suggestions)
{
}

void PartnerList::SetPreferredAccountSuggestionWhitelist(const std::vector<PListAccountID>& accounts)
{
}

void PartnerList::RemoveServiceCaseAsync(const PListRemoveServiceCaseParams& params, const SuccessCallback& callback)
{
}

void PartnerList::MoveServiceCaseAsync(const PListMoveServiceCaseParams& params, const SuccessCallback& callback)
{
}

IPartnerList::ServiceCases PartnerList::GetAllServiceCases() const
{
    return {};
}

IPartnerList::ServiceCases PartnerList::GetServiceCases(PListGroupID groupId) const
{
    return {};
}

IPartnerList::ServiceCases PartnerList::GetServiceCaseByMarrockID(const PListMarrockID& marrockId) const
{
    return {};
}

boost::shared_ptr<IPListServiceCase> PartnerList::GetServiceCaseByID(const PListServiceCaseID& id) const
{
    return {};
}

void PartnerList::AddNotifications()
{
}

void PartnerList::RemoveNotifications()
{
}

void PartnerList::RemoveNotifications(const std::vector<std::uint32_t>& ids)
{
}

void PartnerList::CreateContactMailInvitationAsync(const PListCreateContactMailInvitationParams& params, const SuccessCallback& callback)
{
}

} // namespace Detail
} // namespace qxpartnerlist

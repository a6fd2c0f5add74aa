/*
 * Answers the calls of the list interface whose features are not offered. Each method writes its
 * own fixed line to the log, ignores its arguments and returns an empty value. The methods that
 * take a callback also post one common error to the GUI invoker through ForwardErrorToGui. No
 * method here looks at the maps or the signals, so the calls need no particular order and no
 * backend step.
 */
#include "partnerlist/list/PartnerList.h"

#include <cerrno>

#include "foundation/logging/Log.h"
#include "partnerlist/list/PartnerListOutcomes.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// The features below are not offered: each answers empty and touches no
// state, on a live list as on a disposed one; an asynchronous one answers its
// callback with an error, since a caller waiting for its outcome would
// otherwise wait for ever. The log texts are matched by log readers as they
// are, odd spellings included.
void LogUnoffered(const wchar_t* text)
{
    // Levels rise with severity, so a configured level above error means that error lines are not
    // wanted. Leaving here also keeps errno as the caller had it; it is cleared only when a line
    // is really written.
    if (qxhelper::GetLogLevel() > qxhelper::LogLevelError)
        return;
    // No call of the system failed here: a code left over from an earlier
    // one would be printed with the line and mislead its reader.
    errno = 0;
    qxhelper::LogMessage(text, qxhelper::LogLevelError);
}

// Differs from the ids 5 and 4 that PartnerListOutcomes.h uses for a disposed list and for a
// missing backend dispatcher, so a caller can tell the three cases apart.
constexpr std::int32_t kUnofferedId = 12;

// The text is the same for every feature; which one was called shows only in the log line.
qxguibackend::ErrorCode UnofferedError()
{
    return qxguibackend::ErrorCode(kUnofferedId, qxguibackend::ErrorCode::CategoryBackend, L"Feature not available.");
}
} // namespace

// The slot is dropped and will not be called. The empty connection returned reports itself as not
// connected, and disconnecting it does nothing, so callers can store and release it like a real
// one. The same holds for the other register functions below.
boost::signals2::connection PartnerList::RegisterServiceCaseAddedSlot(
    const IPartnerList::Slot<PListServiceCaseAddedSignalArgs>&)
{
    LogUnoffered(L"PartnerList::RegisterServiceCaseAddedSlot: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterServiceCaseRemovedSlot(
    const IPartnerList::Slot<PListServiceCaseRemovedSignalArgs>&)
{
    LogUnoffered(L"PartnerList::RegisterServiceCaseRemovedSlot: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterServiceCaseMovedSlot(
    const IPartnerList::Slot<PListServiceCaseMovedSignalArgs>&)
{
    LogUnoffered(L"PartnerList::RegisterServiceCaseMovedSlot: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterContactInvitationAddedSlot(
    const IPartnerList::Slot<PListContactInvitationAddedArgs>&)
{
    LogUnoffered(L"PartnerList::RegisterContactInvitationAddedSlot: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterContactInvitationRemovedSlot(
    const IPartnerList::Slot<PListContactInvitationRemovedArgs>&)
{
    LogUnoffered(L"PartnerList::RegisterContactInvitationRemovedSlot: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterSharedGroupNotificationAddedSlot(
    const IPartnerList::Slot<PListSharedGroupNotificationAddedArgs>&)
{
    LogUnoffered(L"PartnerList::RegisterSharedGroupNotificationAddedSlot: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterSharedGroupNotificationRemovedSlot(
    const IPartnerList::Slot<PListSharedGroupNotificationRemovedArgs>&)
{
    LogUnoffered(L"PartnerList::RegisterSharedGroupNotificationRemovedSlot: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterContactNotificationAddedSlot(
    const IPartnerList::Slot<PListContactNotificationAddedArgs>&)
{
    // The leading space and the shortened name belong to the text that log readers match; changing
    // either would break the match.
    LogUnoffered(L" PartnerList::RegisterContactNotificationAddedSlo: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterContactNotificationRemovedSlot(
    const IPartnerList::Slot<PListContactNotificationRemovedArgs>&)
{
    // Unlike its neighbours this text carries no class name in front, and it has to stay so for
    // the same reason.
    LogUnoffered(L"RegisterContactNotificationRemovedSlot: Feature not available.");
    return {};
}

// The empty result looks just like a list without notifications, so a caller cannot learn from it
// that the feature is missing; only the log tells. This goes for the other getters here as well.
std::vector<PListSharedGroupNotification> PartnerList::GetSharedGroupNotifications() const
{
    LogUnoffered(L"PartnerList::GetSharedGroupNotifications: Feature not available.");
    return {};
}

std::vector<PListContactNotification> PartnerList::GetContactNotifications() const
{
    LogUnoffered(L"PartnerList::GetContactNotifications: Feature not available.");
    return {};
}

std::vector<boost::shared_ptr<IPListContactInvitation>> PartnerList::GetContactInvitations() const
{
    LogUnoffered(L"PartnerList::GetContactInvitations: Feature not available.");
    return {};
}

// The group id is not looked up, so an unknown group gets the same empty answer as a known one.
std::vector<boost::shared_ptr<IPListContactInvitation>> PartnerList::GetContactInvitationsByGroupID(PListGroupID) const
{
    LogUnoffered(L"PartnerList::GetContactInvitationsByGroupID: Feature not available.");
    return {};
}

std::vector<PListContactSuggestion> PartnerList::GetContactSuggestions() const
{
    LogUnoffered(L"PartnerList::GetContactSuggestions: Feature not available.");
    return {};
}

boost::signals2::connection PartnerList::RegisterForContactSuggestionsRefreshSignal(
    const IPartnerList::Slot<PListContactSuggestionsRefreshArgs>&)
{
    LogUnoffered(L"PartnerList::RegisterForContactSuggestionsRefreshSignal: Feature not available.");
    return {};
}

// The suggestions are not kept: GetContactSuggestions stays empty after this call.
void PartnerList::AddSuggestions(const std::vector<PListContactSuggestion>&)
{
    LogUnoffered(L"PartnerList::AddSuggestions: Feature not available.");
}

void PartnerList::SetPreferredAccountSuggestionWhitelist(const std::vector<PListAccountID>&)
{
    LogUnoffered(L"PartnerList::SetPreferredAccountSuggestionWhitelist: Feature not available.");
}

// Reports failure through the callback although the method itself returns normally, so callers
// must not take the return as success.
void PartnerList::RemoveServiceCaseAsync(const PListRemoveServiceCaseParams&, const SuccessCallback& callback)
{
    LogUnoffered(L"PartnerList::RemoveServiceCaseAsync: Feature not available.");
    // A null callback is allowed, since ForwardErrorToGui returns at once for it. m_dependency is
    // dereferenced before that, on a disposed list too, so disposal must leave it set.
    ForwardErrorToGui(*m_dependency, callback, UnofferedError());
}

void PartnerList::MoveServiceCaseAsync(const PListMoveServiceCaseParams&, const SuccessCallback& callback)
{
    LogUnoffered(L"PartnerList::MoveServiceCaseAsync: Feature not available.");
    // Goes straight to the GUI invoker instead of through PostUserStep: there is no state to
    // change, and a missing backend dispatcher would replace this error with id 4.
    ForwardErrorToGui(*m_dependency, callback, UnofferedError());
}

IPartnerList::ServiceCases PartnerList::GetAllServiceCases() const
{
    LogUnoffered(L"PartnerList::GetAllServiceCases: Feature not available.");
    return {};
}

IPartnerList::ServiceCases PartnerList::GetServiceCases(PListGroupID) const
{
    LogUnoffered(L"PartnerList::GetServiceCases: Feature not available.");
    return {};
}

// Returns a collection, not a single element, so the answer for an id without cases is an empty
// container.
IPartnerList::ServiceCases PartnerList::GetServiceCaseByMarrockID(const PListMarrockID&) const
{
    LogUnoffered(L"PartnerList::GetServiceCaseByMarrockID: Feature not available.");
    return {};
}

// The result is a null pointer, which callers must test before they use it.
boost::shared_ptr<IPListServiceCase> PartnerList::GetServiceCaseByID(const PListServiceCaseID&) const
{
    LogUnoffered(L"PartnerList::GetServiceCaseByID: Feature not available.");
    return {};
}

void PartnerList::AddNotifications() { LogUnoffered(L"PartnerList::AddNotifications: Feature not available."); }

void PartnerList::RemoveNotifications() { LogUnoffered(L"PartnerList::RemoveNotifications: Feature not available."); }

// Logs the same text as the overload without arguments, so the log does not show which of the two
// was called.
void PartnerList::RemoveNotifications(const std::vector<std::uint32_t>&)
{
    LogUnoffered(L"PartnerList::RemoveNotifications: Feature not available.");
}

// No invitation is sent and the parameters are not checked; even invalid ones get the common error
// instead of one about their content.
void PartnerList::CreateContactMailInvitationAsync(const PListCreateContactMailInvitationParams&,
                                                   const SuccessCallback& callback)
{
    LogUnoffered(L"PartnerList::CreateContactMailInvitationAsync: Feature not available.");
    ForwardErrorToGui(*m_dependency, callback, UnofferedError());
}

} // namespace Detail
} // namespace qxpartnerlist

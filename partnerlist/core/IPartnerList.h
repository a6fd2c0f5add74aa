/*
 * Declares the contract through which the front end follows and changes the partner list; it is
 * purely abstract and holds no state. A caller connects its slots, asks whether the list is
 * already complete, and reads elements through the getters. A change goes in as a parameter object
 * with a callback, and its outcome comes back through that callback. Elements travel as shared
 * pointers in containers returned by value, so a result stays usable while the list moves on.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/threads/IDispatcher.h"
#include "partnerlist/core/PListComputerAddedSignalArgs.h"
#include "partnerlist/core/PListComputerMovedSignalArgs.h"
#include "partnerlist/core/PListComputerRemovedSignalArgs.h"
#include "partnerlist/core/PListContactAddedSignalArgs.h"
#include "partnerlist/core/PListContactComputerAddedSignalArgs.h"
#include "partnerlist/core/PListContactComputerRemovedSignalArgs.h"
#include "partnerlist/core/PListContactMovedSignalArgs.h"
#include "partnerlist/core/PListContactRemovedSignalArgs.h"
#include "partnerlist/core/PListCreateComputerParams.h"
#include "partnerlist/core/PListCreateContactParams.h"
#include "partnerlist/core/PListCreateGroupParams.h"
#include "partnerlist/core/PListGroupAddedSignalArgs.h"
#include "partnerlist/core/PListGroupRemovedSignalArgs.h"
#include "partnerlist/core/PListIDs.h"
#include "partnerlist/core/PListMoveComputerParams.h"
#include "partnerlist/core/PListMoveContactParams.h"
#include "partnerlist/core/PListRemoveComputerParams.h"
#include "partnerlist/core/PListRemoveContactParams.h"
#include "partnerlist/core/PListRemoveGroupParams.h"
#include "partnerlist/core/PListSynchronizationArgs.h"
#include "partnerlist/core/PListUnofferedFeatures.h"

namespace qxpartnerlist
{

// Forward declarations suffice because these types appear here only behind shared pointers; code
// that dereferences an element needs its full definition.
class IPListComputer;
class IPListContact;
class IPListContactComputer;
class IPListGroup;
class IPListSharedDataContact;
class IPListSharedDataGroup;

// The partner list of the logged-in account as the front end sees it: its
// change signals, its elements (GUI side) and the changes the user asks
// for. The getters belong on the GUI dispatcher; the changes may be asked
// for from any thread and answer on the GUI dispatcher.
class IPartnerList
{
public:
    // The alias is there for its last argument: std::function replaces the Boost default slot
    // function. Template defaults cannot be skipped, so the combiner, group type and group order
    // before it are spelled out with their usual values. Slots get Args by const reference and
    // must copy whatever they need after returning.
    template <typename Args>
    using Signal = boost::signals2::signal<void(const Args&), boost::signals2::optional_last_value<void>, int,
                                           std::less<int>, std::function<void(const Args&)>>;
    // A lambda converts to this type implicitly, but Args cannot be deduced through the alias, so
    // generic code has to name it.
    template <typename Args>
    using Slot = typename Signal<Args>::slot_type;
    using CompleteSignal = boost::signals2::signal<void()>;

    // T is what success delivers: creating a group, contact or computer hands back the element,
    // while removing and moving yield a plain Success. Shared ownership lets a pending request
    // keep its callback after the caller has released it.
    template <typename T>
    using Callback = boost::shared_ptr<qxguibackend::ResultAndErrorCallback<T>>;
    using ComputerCallback = Callback<boost::shared_ptr<IPListComputer>>;
    using ContactCallback = Callback<boost::shared_ptr<IPListContact>>;
    using GroupCallback = Callback<boost::shared_ptr<IPListGroup>>;
    using SuccessCallback = Callback<qxguibackend::Success>;

    using Groups = std::vector<boost::shared_ptr<IPListGroup>>;
    using Contacts = std::vector<boost::shared_ptr<IPListContact>>;
    using Computers = std::vector<boost::shared_ptr<IPListComputer>>;
    using ContactComputers = std::vector<boost::shared_ptr<IPListContactComputer>>;
    using ServiceCases = std::vector<boost::shared_ptr<IPListServiceCase>>;

    virtual ~IPartnerList() = default;

    virtual boost::shared_ptr<qxclientbase::IDispatcher> GetGuiInvoker() const = 0;

    // Destroying the returned connection does not disconnect the slot. The slot's owner must call
    // disconnect() or keep the connection in a scoped_connection, or the slot may run after the
    // objects it captured are gone.
    virtual boost::signals2::connection RegisterGroupAddedSlot(const Slot<PListGroupAddedSignalArgs>& slot) = 0;
    // Elements that leave together with their group may not be announced one by one;
    // IPartnerListElementObserver is the view that reports each of them.
    virtual boost::signals2::connection RegisterGroupRemovedSlot(const Slot<PListGroupRemovedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactAddedSlot(const Slot<PListContactAddedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactRemovedSlot(
        const Slot<PListContactRemovedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactMovedSlot(const Slot<PListContactMovedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactComputerAddedSlot(
        const Slot<PListContactComputerAddedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactComputerRemovedSlot(
        const Slot<PListContactComputerRemovedSignalArgs>& slot) = 0;
    // One event can carry a single computer, a whole batch or none, so a slot loops over
    // GetComputers() instead of reading its first entry.
    virtual boost::signals2::connection RegisterComputerAddedSlot(const Slot<PListComputerAddedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterComputerRemovedSlot(
        const Slot<PListComputerRemovedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterComputerMovedSlot(const Slot<PListComputerMovedSignalArgs>& slot) = 0;

    // According to IPartnerListElementObserver, the list offers no service cases and no
    // invitations, so front-end code must not wait for these events.
    virtual boost::signals2::connection RegisterServiceCaseAddedSlot(
        const Slot<PListServiceCaseAddedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterServiceCaseRemovedSlot(
        const Slot<PListServiceCaseRemovedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterServiceCaseMovedSlot(
        const Slot<PListServiceCaseMovedSignalArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactInvitationAddedSlot(
        const Slot<PListContactInvitationAddedArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactInvitationRemovedSlot(
        const Slot<PListContactInvitationRemovedArgs>& slot) = 0;

    virtual boost::signals2::connection RegisterSynchronizationSlot(const Slot<PListSynchronizationArgs>& slot) = 0;
    // A completion is not replayed to slots connected later. Register first and then ask
    // IsPartnerListComplete(), so that a completion between the two steps is not lost; the
    // subscriber must cope with learning of it twice.
    virtual boost::signals2::connection RegisterPartnerListCompleteSlot(
        const CompleteSignal::slot_type& slot) = 0;
    virtual bool IsPartnerListComplete() const = 0;

    virtual boost::signals2::connection RegisterSharedGroupNotificationAddedSlot(
        const Slot<PListSharedGroupNotificationAddedArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterSharedGroupNotificationRemovedSlot(
        const Slot<PListSharedGroupNotificationRemovedArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactNotificationAddedSlot(
        const Slot<PListContactNotificationAddedArgs>& slot) = 0;
    virtual boost::signals2::connection RegisterContactNotificationRemovedSlot(
        const Slot<PListContactNotificationRemovedArgs>& slot) = 0;
    virtual std::vector<PListSharedGroupNotification> GetSharedGroupNotifications() const = 0;
    virtual std::vector<PListContactNotification> GetContactNotifications() const = 0;
    virtual std::vector<boost::shared_ptr<IPListContactInvitation>> GetContactInvitations() const = 0;
    virtual std::vector<boost::shared_ptr<IPListContactInvitation>> GetContactInvitationsByGroupID(
        PListGroupID groupId) const = 0;
    virtual std::vector<PListContactSuggestion> GetContactSuggestions() const = 0;
    virtual boost::signals2::connection RegisterForContactSuggestionsRefreshSignal(
        const Slot<PListContactSuggestionsRefreshArgs>& slot) = 0;
    virtual void AddSuggestions(const std::vector<PListContactSuggestion>& suggestions) = 0;
    virtual void SetPreferredAccountSuggestionWhitelist(const std::vector<PListAccountID>& accounts) = 0;

    // Nothing is returned here, so a failure shows up only in the callback. Callers must not
    // assume that the group exists once this call returns.
    virtual void CreateGroupAsync(const PListCreateGroupParams& params, const GroupCallback& callback) = 0;
    virtual void RemoveGroupAsync(const PListRemoveGroupParams& params, const SuccessCallback& callback) = 0;
    virtual void CreateContactAsync(const PListCreateContactParams& params, const ContactCallback& callback) = 0;
    virtual void RemoveContactAsync(const PListRemoveContactParams& params, const SuccessCallback& callback) = 0;
    virtual void MoveContactAsync(const PListMoveContactParams& params, const SuccessCallback& callback) = 0;
    virtual void CreateContactMailInvitationAsync(const PListCreateContactMailInvitationParams& params,
                                                  const SuccessCallback& callback) = 0;
    virtual void CreateComputerAsync(const PListCreateComputerParams& params, const ComputerCallback& callback) = 0;
    virtual void RemoveComputerAsync(const PListRemoveComputerParams& params, const SuccessCallback& callback) = 0;
    virtual void MoveComputerAsync(const PListMoveComputerParams& params, const SuccessCallback& callback) = 0;
    virtual void RemoveServiceCaseAsync(const PListRemoveServiceCaseParams& params,
                                        const SuccessCallback& callback) = 0;
    virtual void MoveServiceCaseAsync(const PListMoveServiceCaseParams& params, const SuccessCallback& callback) = 0;

    // The vector belongs to the caller, so later changes to the list do not disturb a loop over
    // it. Its pointers share ownership: a kept element can outlive its removal from the list.
    virtual Groups GetAllGroups() const = 0;
    virtual Contacts GetAllContacts() const = 0;
    // The answer is a list because a lookup by account is not limited to one contact;
    // GetContactByID, keyed by the element's own id, gives a single pointer.
    virtual Contacts GetContactsByAccountID(PListAccountID accountId) const = 0;
    virtual Contacts GetContactsByGroupID(PListGroupID groupId) const = 0;
    virtual Computers GetAllComputers() const = 0;
    virtual Computers GetComputersByMarrockID(const PListMarrockID& marrockId) const = 0;
    virtual Computers GetComputersByGroupID(PListGroupID groupId) const = 0;
    virtual ServiceCases GetAllServiceCases() const = 0;
    virtual ServiceCases GetServiceCases(PListGroupID groupId) const = 0;
    // Despite the singular name this returns a list, like the other lookups by Marrock id.
    virtual ServiceCases GetServiceCaseByMarrockID(const PListMarrockID& marrockId) const = 0;
    virtual ContactComputers GetContactComputersByContactID(const PListContactID& contactId) const = 0;
    virtual ContactComputers GetContactComputersByNumber(std::uint32_t number) const = 0;
    virtual boost::shared_ptr<IPListContactComputer> GetContactComputerByID(
        const PListContactComputerID& id) const = 0;
    virtual ContactComputers GetContactComputersByMarrockID(const PListMarrockID& marrockId) const = 0;
    // The pointer can be empty, so test it before use: an id kept from an earlier event may belong
    // to an element that has since left.
    virtual boost::shared_ptr<IPListContact> GetContactByID(PListContactID id) const = 0;
    virtual Contacts GetContactsByMarrockID(const PListMarrockID& marrockId) const = 0;
    virtual boost::shared_ptr<IPListComputer> GetComputerByID(PListComputerID id) const = 0;
    virtual boost::shared_ptr<IPListServiceCase> GetServiceCaseByID(const PListServiceCaseID& id) const = 0;
    virtual boost::shared_ptr<IPListGroup> GetGroupByID(PListGroupID id) const = 0;
    // The returned object gathers permission changes until ApplyAsync, so ChangePermission alone
    // does not reach the server. To withdraw a share, pass 0 as the permission and then apply.
    virtual boost::shared_ptr<IPListSharedDataGroup> GetSharedDataGroup(PListGroupID groupId) = 0;
    virtual boost::shared_ptr<IPListSharedDataContact> GetSharedDataContact(PListAccountID accountId) = 0;
};

} // namespace qxpartnerlist

/*
 * Implements the partner list interfaces with public fields for the data and boost signals for the
 * events. A test changes a field or calls a method such as SetOnlineState or AddContactComputer;
 * the value is stored first and the signal raised after it, so slots run before the call returns
 * and already read the new state through the getters. FakePartnerList holds the elements as shared
 * pointers and answers a few lookups from them. The remaining methods return empty values, and the
 * asynchronous requests do nothing, not even call their callbacks.
 */
#pragma once

// A partner list and elements whose every signal and state the test drives
// by hand, for the helpers that follow the list from the GUI side: the test
// decides when the list completes, which elements it holds, what each
// element reports and when its change signal fires.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>

#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListContactComputer.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/core/IPartnerList.h"

namespace qxfollowertest
{

using namespace qxpartnerlist;

// Only the id can be chosen. The group raises no signals, and the other getters give fixed values:
// an own group, not shared and not expanded.
class FakeGroup : public IPListGroup
{
public:
    // In `id(id)` the outer name is the member and the inner one the parameter; the number is
    // turned into a PListGroupID here.
    explicit FakeGroup(std::uint32_t id) : id(id) {}
    PListGroupID id;

    // The handler is dropped and the returned connection belongs to no signal: it reports itself
    // as not connected, and disconnecting it has no effect.
    boost::signals2::connection RegisterGroupChangedSlot(const GroupChangedHandler&) override { return {}; }
    boost::signals2::connection RegisterGroupRenamedSlot(const RenamedHandler&) override { return {}; }
    boost::signals2::connection RegisterGroupAdvancedPropertiesSlot(const AdvancedPropertiesHandler&) override
    {
        return {};
    }
    boost::signals2::connection RegisterGroupSharedFlagSlot(const SharedFlagHandler&) override { return {}; }
    boost::signals2::connection RegisterGroupSharedPermissionsSlot(const SharedPermissionsHandler&) override
    {
        return {};
    }
    // The callback is never called, so code that continues only from its callback stops here.
    void RenameAsync(const std::wstring&, const Callback&) override {}
    void ChangePListConnectionDataAsync(const PListConnectionData&, const Callback&) override {}
    void SetGroupExpandedAsync(bool, const Callback&) override {}
    PListGroupID GetID() const override { return id; }
    const std::wstring& GetName() const override { return m_text; }
    PListConnectionData GetConnectionData() const override { return {}; }
    bool IsShared() const override { return false; }
    bool IsOwnGroup() const override { return true; }
    const std::wstring& GetValue82() const override { return m_text; }
    PListAccountID GetValue111() const override { return {}; }
    std::uint32_t GetOwnerAccountID() const override { return 0; }
    std::uint32_t GetValue81() const override { return 0; }
    std::uint32_t GetSharedPermissions() const override { return 0; }
    bool IsExpanded() const override { return false; }
    RemoteSettingsPolicy GetMonitoringRemoteSettingsPolicy() const override { return {}; }
    std::int32_t GettMonitoringPolicyState() const override { return 0; }
    RemoteSettingsPolicy GetAntiMalwareRemoteSettingsPolicy() const override { return {}; }
    std::int32_t GetAntiMalwarePolicyState() const override { return 0; }
    RemoteSettingsPolicy GetBackupRemoteSettingsPolicy() const override { return {}; }
    std::int32_t GetBackupPolicyState() const override { return 0; }
    RemoteSettingsPolicy GetQXClientRemoteSettingsPolicy() const override { return {}; }
    std::int32_t GetQXClientSettingsPolicyState() const override { return 0; }

private:
    // Stays empty. It exists because GetName and GetValue82 return references, which need an
    // object that lives as long as the group.
    std::wstring m_text;
};

// Online test as the real entry's: states 2, 3 and 5.
class FakeComputer : public IPListComputer, public boost::enable_shared_from_this<FakeComputer>
{
public:
    // Create it with boost::make_shared: Changed calls shared_from_this, which needs a shared_ptr
    // that already owns the object.
    FakeComputer(std::uint32_t id, std::uint32_t group) : id(id), group(group) {}
    PListComputerID id;
    PListGroupID group;
    // Starts at 0, which IsOnline counts as offline. Writing the field directly changes what the
    // getters return without raising the signal, which suits values set before anyone follows the
    // computer.
    std::uint32_t onlineState = 0;
    std::int32_t managedDeviceState = 1;
    boost::shared_ptr<IPListManagedDevice> device;

    // Sets the values, then raises the change signal as the entry does once
    // its GUI copy changed.
    void SetOnlineState(std::uint32_t state, boost::logic::tribool flag = false)
    {
        onlineState = state;
        // Raised even when the state is the same as before, so a test can check how a follower
        // treats a change signal that changes nothing.
        Changed(flag);
    }
    // Replaces state and device together before the single signal, so a slot never sees the new
    // state with the old device. A null device is accepted and simply returned by
    // GetManagedDevice.
    void SetManagedDevice(std::int32_t state, boost::shared_ptr<IPListManagedDevice> newDevice)
    {
        managedDeviceState = state;
        device = std::move(newDevice);
        Changed(false);
    }
    // Raises the signal without touching a value. The flag is a tribool, so besides true and false
    // a test can pass the indeterminate state.
    void Changed(boost::logic::tribool flag) { m_changed(shared_from_this(), flag); }
    // Counts the slots connected right now; a test uses it to see whether a follower has let go of
    // the computer.
    std::size_t Subscribers() const { return m_changed.num_slots(); }

    // Unlike the registrations of FakeGroup this one is real: the slot stays connected until the
    // caller disconnects it or the computer is destroyed.
    boost::signals2::connection RegisterComputerChangedSlot(const ComputerChangedHandler& handler) override
    {
        return m_changed.connect(handler);
    }
    PListComputerID GetID() const override { return id; }
    PListGroupID GetGroupID() const override { return group; }
    // As in FakeGroup, the request changes nothing and the callback is dropped.
    void ChangeHadConnectionAsync(bool, const Callback&) override {}
    void ChangeAliasAsync(const std::wstring&, const Callback&) override {}
    void ChangePListConnectionDataAsync(const PListConnectionData&, const Callback&) override {}
    void ChangePasswordAsync(const std::wstring&, const Callback&) override {}
    void SetNoteAsync(const std::wstring&, const Callback&) override {}
    void AssignAsManagedDeviceAsync(const std::wstring&, const boost::optional<int>&, const Callback&) override {}
    PListConnectionData GetConnectionData() const override { return {}; }
    const std::wstring& GetAlias() const override { return m_text; }
    PListOnlineStateDetails GetOnlineStateDetails() const override { return {}; }
    const PListMarrockID& GetMarrockID() const override { return m_marrockId; }
    boost::posix_time::ptime GetTimestamp() const override { return {}; }
    std::wstring GetPassword() const override { return {}; }
    std::wstring GetNote() const override { return {}; }
    std::uint32_t GetOnlineState() const override { return onlineState; }
    std::uint32_t GetValue28() const override { return 0; }
    std::uint32_t GetValue27() const override { return 0; }
    bool GetHadConnection() const override { return false; }
    // Follows `onlineState` at the moment of the call: 2, 3 and 5 are online, while 0, 1 and 4 are
    // not. This differs from contact computers, where the helper's tests expect state 1 to count
    // as online.
    bool IsOnline() const override { return onlineState == 2 || onlineState == 3 || onlineState == 5; }
    // Fixed to false and not derived from `onlineState`, so it stays false at state 0 too.
    bool HasNoOnlineState() const override { return false; }
    std::int32_t GetManagedDeviceState() const override { return managedDeviceState; }
    boost::shared_ptr<IPListManagedDevice> GetManagedDevice() const override { return device; }
    void StartRemoteAccessInstallationInternal() override {}
    void StartRemoteAccessDeactivation() override {}
    bool GetLocalFlag() const override { return false; }

private:
    // Passes the computer itself as the first argument, so one handler can serve several computers
    // and tell them apart.
    boost::signals2::signal<void(const boost::shared_ptr<IPListComputer>&, boost::logic::tribool)> m_changed;
    std::wstring m_text;
    // A member because GetMarrockID returns a reference; it keeps its default value throughout.
    PListMarrockID m_marrockId;
};

// Carries just an id and a group. It raises no change signal, so whatever a test wants to happen
// to a contact's state has to come from its FakeContactComputer objects or from the list's
// signals.
class FakeContact : public IPListContact
{
public:
    FakeContact(std::uint32_t id, std::uint32_t group) : id(id), group(group) {}
    PListContactID id;
    // Returned by GetGroupID only: the list's GetContactsByGroupID gives an empty result whatever
    // stands here.
    PListGroupID group;

    PListContactID GetID() const override { return id; }
    PListGroupID GetGroupID() const override { return group; }
    PListAccountID GetAccountID() const override { return {}; }
    boost::signals2::connection RegisterContactChangedSlot(const ContactChangedSlot&) override { return {}; }
    void ChangeAliasAsync(const std::wstring&, const Callback&) override {}
    void ChangePListConnectionDataAsync(const PListConnectionData&, const Callback&) override {}
    void SetNoteAsync(const std::wstring&, const Callback&) override {}
    const std::string& GetValue114() const override { return m_narrow; }
    // Ignores its argument, so GetValue114 still returns the empty string afterwards.
    void SetValue114(const std::string&) override {}
    PListConnectionData GetConnectionData() const override { return {}; }
    const std::wstring& GetValue33() const override { return m_text; }
    const std::wstring& GetAlias() const override { return m_text; }
    std::wstring GetNote() const override { return {}; }
    std::uint32_t GetValue28() const override { return 0; }
    std::uint32_t GetValue27() const override { return 0; }
    // Fixed to false even while computers of this contact are online; nothing here links the
    // contact to them.
    bool IsOnline() const override { return false; }
    std::uint32_t GetValue52() const override { return 0; }
    const std::wstring& GetIdentifier() const override { return m_text; }
    qxhelper::ByteArrayTuple GetValue117() const override { return {}; }

private:
    std::string m_narrow;
    std::wstring m_text;
};

// One computer of a contact, with a state the test moves and a change signal that really fires.
// Like FakeComputer it must be owned by a shared_ptr before SetOnlineState is called, because the
// signal passes shared_from_this.
class FakeContactComputer : public IPListContactComputer, public boost::enable_shared_from_this<FakeContactComputer>
{
public:
    // The id is the pair of contact id and number, so number 1 can occur once under contact 20 and
    // again under contact 21 as different ids. Without a third argument the state is 0.
    FakeContactComputer(std::uint32_t contact, std::uint32_t number, std::uint32_t state = 0)
        : id(PListContactID(contact), number), onlineState(state)
    {
    }
    PListContactComputerID id;
    std::uint32_t onlineState;

    void SetOnlineState(std::uint32_t state)
    {
        // Stored before the signal because slots run inside the call below and read
        // GetOnlineState; the other way round they would compute with the old state. The signal
        // also fires when the value is unchanged.
        onlineState = state;
        m_changed(shared_from_this());
    }
    // Drops to 0 once the followers have disconnected, which is how the tests prove that a removed
    // or replaced computer is no longer followed.
    std::size_t Subscribers() const { return m_changed.num_slots(); }

    boost::signals2::connection RegisterContactComputerChangedSlot(const ContactComputerChangedSlot& slot) override
    {
        return m_changed.connect(slot);
    }
    PListContactComputerID GetID() const override { return id; }
    PListMarrockID GetMarrockID() const override { return {}; }
    std::uint32_t GetOnlineState() const override { return onlineState; }
    PListOnlineStateDetails GetOnlineStateDetails() const override { return {}; }
    // Taken from `id` and not stored a second time, so the two cannot disagree; the list's lookup
    // by contact relies on it.
    PListContactID GetContactID() const override { return id.GetContactID(); }

private:
    boost::signals2::signal<void(const boost::shared_ptr<IPListContactComputer>&)> m_changed;
};

// Holds what the getters return; the test raises the signals itself
// (Raise...) after changing what the list holds, as the list does.
class FakePartnerList : public IPartnerList
{
public:
    // Starts as not complete; Complete sets it and notifies. A test that needs a list complete
    // from the start can set the field directly, without the signal.
    bool complete = false;
    Groups groups;
    Contacts contacts;
    Computers computers;
    // Adding to or clearing this container raises nothing. AddContactComputer and
    // RemoveContactComputer are the ways to change it and notify the followers in one step.
    ContactComputers contactComputers;

    // Public so that a test can raise a signal by hand, even one that does not match what the
    // containers hold, such as the removal of a computer the list never had.
    Signal<PListGroupAddedSignalArgs> groupAdded;
    Signal<PListGroupRemovedSignalArgs> groupRemoved;
    Signal<PListContactAddedSignalArgs> contactAdded;
    Signal<PListContactRemovedSignalArgs> contactRemoved;
    Signal<PListContactMovedSignalArgs> contactMoved;
    Signal<PListContactComputerAddedSignalArgs> contactComputerAdded;
    Signal<PListContactComputerRemovedSignalArgs> contactComputerRemoved;
    Signal<PListComputerAddedSignalArgs> computerAdded;
    Signal<PListComputerRemovedSignalArgs> computerRemoved;
    Signal<PListComputerMovedSignalArgs> computerMoved;
    CompleteSignal completed;

    // The flag is set first, so a slot that asks IsPartnerListComplete during the signal gets
    // true. A second call raises the signal again.
    void Complete()
    {
        complete = true;
        completed();
    }
    // Connections the helpers hold on the list, all signals together.
    std::size_t Subscribers() const
    {
        // Sums the eleven signals this class owns. A signal added to the class has to be added
        // here as well, or a connection left on it would go unnoticed in the tests that expect 0.
        return groupAdded.num_slots() + groupRemoved.num_slots() + contactAdded.num_slots() +
               contactRemoved.num_slots() + contactMoved.num_slots() + contactComputerAdded.num_slots() +
               contactComputerRemoved.num_slots() + computerAdded.num_slots() + computerRemoved.num_slots() +
               computerMoved.num_slots() + completed.num_slots();
    }

    // There is no dispatcher: slots run directly on the thread that raises the signal, before the
    // raising call returns.
    boost::shared_ptr<qxclientbase::IDispatcher> GetGuiInvoker() const override { return nullptr; }
    // The caller receives the live connection and decides how long it lasts; the list keeps no
    // record of its own beyond the signal's slot.
    boost::signals2::connection RegisterGroupAddedSlot(const Slot<PListGroupAddedSignalArgs>& s) override
    {
        return groupAdded.connect(s);
    }
    boost::signals2::connection RegisterGroupRemovedSlot(const Slot<PListGroupRemovedSignalArgs>& s) override
    {
        return groupRemoved.connect(s);
    }
    boost::signals2::connection RegisterContactAddedSlot(const Slot<PListContactAddedSignalArgs>& s) override
    {
        return contactAdded.connect(s);
    }
    boost::signals2::connection RegisterContactRemovedSlot(const Slot<PListContactRemovedSignalArgs>& s) override
    {
        return contactRemoved.connect(s);
    }
    boost::signals2::connection RegisterContactMovedSlot(const Slot<PListContactMovedSignalArgs>& s) override
    {
        return contactMoved.connect(s);
    }
    boost::signals2::connection RegisterContactComputerAddedSlot(
        const Slot<PListContactComputerAddedSignalArgs>& s) override
    {
        return contactComputerAdded.connect(s);
    }
    boost::signals2::connection RegisterContactComputerRemovedSlot(
        const Slot<PListContactComputerRemovedSignalArgs>& s) override
    {
        return contactComputerRemoved.connect(s);
    }
    boost::signals2::connection RegisterComputerAddedSlot(const Slot<PListComputerAddedSignalArgs>& s) override
    {
        return computerAdded.connect(s);
    }
    boost::signals2::connection RegisterComputerRemovedSlot(const Slot<PListComputerRemovedSignalArgs>& s) override
    {
        return computerRemoved.connect(s);
    }
    boost::signals2::connection RegisterComputerMovedSlot(const Slot<PListComputerMovedSignalArgs>& s) override
    {
        return computerMoved.connect(s);
    }
    // Service cases have no signal here. The slot is dropped and an empty connection returned, so
    // such a registration does not show up in Subscribers.
    boost::signals2::connection RegisterServiceCaseAddedSlot(const Slot<PListServiceCaseAddedSignalArgs>&) override
    {
        return {};
    }
    boost::signals2::connection RegisterServiceCaseRemovedSlot(const Slot<PListServiceCaseRemovedSignalArgs>&) override
    {
        return {};
    }
    boost::signals2::connection RegisterServiceCaseMovedSlot(const Slot<PListServiceCaseMovedSignalArgs>&) override
    {
        return {};
    }
    // Treated like the service cases: nothing is stored and nothing will be raised.
    boost::signals2::connection RegisterContactInvitationAddedSlot(
        const Slot<PListContactInvitationAddedArgs>&) override
    {
        return {};
    }
    boost::signals2::connection RegisterContactInvitationRemovedSlot(
        const Slot<PListContactInvitationRemovedArgs>&) override
    {
        return {};
    }
    boost::signals2::connection RegisterSynchronizationSlot(const Slot<PListSynchronizationArgs>&) override
    {
        return {};
    }
    // Only later calls of Complete reach the slot. Registering on a list that is already complete
    // does not call it, so a follower has to ask IsPartnerListComplete as well.
    boost::signals2::connection RegisterPartnerListCompleteSlot(const CompleteSignal::slot_type& s) override
    {
        return completed.connect(s);
    }
    bool IsPartnerListComplete() const override { return complete; }
    boost::signals2::connection RegisterSharedGroupNotificationAddedSlot(
        const Slot<PListSharedGroupNotificationAddedArgs>&) override
    {
        return {};
    }
    boost::signals2::connection RegisterSharedGroupNotificationRemovedSlot(
        const Slot<PListSharedGroupNotificationRemovedArgs>&) override
    {
        return {};
    }
    boost::signals2::connection RegisterContactNotificationAddedSlot(
        const Slot<PListContactNotificationAddedArgs>&) override
    {
        return {};
    }
    boost::signals2::connection RegisterContactNotificationRemovedSlot(
        const Slot<PListContactNotificationRemovedArgs>&) override
    {
        return {};
    }
    std::vector<PListSharedGroupNotification> GetSharedGroupNotifications() const override { return {}; }
    std::vector<PListContactNotification> GetContactNotifications() const override { return {}; }
    std::vector<boost::shared_ptr<IPListContactInvitation>> GetContactInvitations() const override { return {}; }
    std::vector<boost::shared_ptr<IPListContactInvitation>> GetContactInvitationsByGroupID(PListGroupID) const override
    {
        return {};
    }
    std::vector<PListContactSuggestion> GetContactSuggestions() const override { return {}; }
    boost::signals2::connection RegisterForContactSuggestionsRefreshSignal(
        const Slot<PListContactSuggestionsRefreshArgs>&) override
    {
        return {};
    }
    void AddSuggestions(const std::vector<PListContactSuggestion>&) override {}
    void SetPreferredAccountSuggestionWhitelist(const std::vector<PListAccountID>&) override {}
    // This and the other create, remove and move requests leave the containers alone and never
    // call back; a test makes the change itself and raises the matching signal.
    void CreateGroupAsync(const PListCreateGroupParams&, const GroupCallback&) override {}
    void RemoveGroupAsync(const PListRemoveGroupParams&, const SuccessCallback&) override {}
    void CreateContactAsync(const PListCreateContactParams&, const ContactCallback&) override {}
    void RemoveContactAsync(const PListRemoveContactParams&, const SuccessCallback&) override {}
    void MoveContactAsync(const PListMoveContactParams&, const SuccessCallback&) override {}
    void CreateContactMailInvitationAsync(const PListCreateContactMailInvitationParams&,
                                          const SuccessCallback&) override
    {
    }
    void CreateComputerAsync(const PListCreateComputerParams&, const ComputerCallback&) override {}
    void RemoveComputerAsync(const PListRemoveComputerParams&, const SuccessCallback&) override {}
    void MoveComputerAsync(const PListMoveComputerParams&, const SuccessCallback&) override {}
    void RemoveServiceCaseAsync(const PListRemoveServiceCaseParams&, const SuccessCallback&) override {}
    void MoveServiceCaseAsync(const PListMoveServiceCaseParams&, const SuccessCallback&) override {}

    // Returns a copy of the container with the same element pointers, so a caller can loop over it
    // while a slot changes the list.
    Groups GetAllGroups() const override { return groups; }
    Contacts GetAllContacts() const override { return contacts; }
    Contacts GetContactsByAccountID(PListAccountID) const override { return {}; }
    // Empty even when `contacts` holds a contact of that group; only the plain GetAll getters and
    // the lookups with a loop below read the containers.
    Contacts GetContactsByGroupID(PListGroupID) const override { return {}; }
    Computers GetAllComputers() const override { return computers; }
    Computers GetComputersByMarrockID(const PListMarrockID&) const override { return {}; }
    Computers GetComputersByGroupID(PListGroupID) const override { return {}; }
    ServiceCases GetAllServiceCases() const override { return {}; }
    ServiceCases GetServiceCases(PListGroupID) const override { return {}; }
    ServiceCases GetServiceCaseByMarrockID(const PListMarrockID&) const override { return {}; }
    // Gives the matching computers in the order they were added and does not filter equal ids. If
    // computer 1 of contact 20 was added twice as two objects, both are returned. An unknown
    // contact gives an empty result.
    ContactComputers GetContactComputersByContactID(const PListContactID& contactId) const override
    {
        ContactComputers found;
        for (const auto& contactComputer : contactComputers)
            if (contactComputer->GetContactID() == contactId)
                found.push_back(contactComputer);
        return found;
    }
    ContactComputers GetContactComputersByNumber(std::uint32_t) const override { return {}; }
    // Null even for a computer the list holds; a test that needs one keeps the pointer it created.
    boost::shared_ptr<IPListContactComputer> GetContactComputerByID(const PListContactComputerID&) const override
    {
        return nullptr;
    }
    ContactComputers GetContactComputersByMarrockID(const PListMarrockID&) const override { return {}; }
    // Returns the first contact with the id, or null when there is none. Clearing `contacts` is
    // therefore enough to make a contact unknown while its computers stay in the list.
    boost::shared_ptr<IPListContact> GetContactByID(PListContactID id) const override
    {
        for (const auto& contact : contacts)
            if (contact->GetID() == id)
                return contact;
        return nullptr;
    }
    Contacts GetContactsByMarrockID(const PListMarrockID&) const override { return {}; }
    // Does not search `computers`, so a held computer is not found by its id; GetAllComputers does
    // return it.
    boost::shared_ptr<IPListComputer> GetComputerByID(PListComputerID) const override { return nullptr; }
    boost::shared_ptr<IPListServiceCase> GetServiceCaseByID(const PListServiceCaseID&) const override
    {
        return nullptr;
    }
    // Null for the groups held in `groups` too.
    boost::shared_ptr<IPListGroup> GetGroupByID(PListGroupID) const override { return nullptr; }
    boost::shared_ptr<IPListSharedDataGroup> GetSharedDataGroup(PListGroupID) override { return nullptr; }
    boost::shared_ptr<IPListSharedDataContact> GetSharedDataContact(PListAccountID) override { return nullptr; }

    // ---- the list's own element events, for a test to raise ----------------
    void AddContactComputer(const boost::shared_ptr<FakeContactComputer>& contactComputer, std::uint32_t flag)
    {
        // Added before the signal so that a slot reading the list finds the new computer. Equal
        // ids are not checked: adding a replacement leaves the old object in the container next to
        // it.
        contactComputers.push_back(contactComputer);
        // The flag is passed on as given; the helper's tests use 1 for a computer that comes with
        // a full load and 0 for a single push.
        contactComputerAdded(PListContactComputerAddedSignalArgs(contactComputer, flag));
    }
    void RemoveContactComputer(const boost::shared_ptr<FakeContactComputer>& contactComputer)
    {
        // Compares pointers, not ids, so another object with the same contact and number stays in
        // the list.
        for (auto at = contactComputers.begin(); at != contactComputers.end(); ++at)
            if (*at == contactComputer)
            {
                contactComputers.erase(at);
                // The loop has to end here because erasing invalidates `at`. If the same pointer
                // was added twice, one entry remains.
                break;
            }
        // Raised after the erase, so a slot that reads the list no longer finds the computer. It
        // is also raised when the pointer was not in the list, which reports the removal of an
        // unknown computer.
        contactComputerRemoved(PListContactComputerRemovedSignalArgs(contactComputer));
    }
};

} // namespace qxfollowertest

/*
 * Gives an account's partner list one object with two faces: one for the users of the list, the
 * other for the server's pushes and the account session. A list comes from Create and not straight
 * from its constructor, because Init needs an object that a shared pointer already owns.
 * InitAccountSession then ties it to the session, and Dispose ends its work while leaving the
 * elements in the maps. The state sits in parts that are built once and hold or use one another,
 * and callers must keep to the right thread: backend lookups on the backend dispatcher, the GUI
 * maps on the GUI invoker.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "account/async/ErrorCode.h"
#include "account/login/exchange/ILoginStatistics.h"
#include "partnerlist/core/IBuddiesKeysMoveHandler.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/IPartnerListBackend.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListContactComputerData.h"
#include "partnerlist/core/PListContactData.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListGroupData.h"
#include "partnerlist/core/PartnerListMaps.h"

namespace qxinterprocessbase
{
class IInterProcessBase;
class IpcCommandHandlerBase;
} // namespace qxinterprocessbase

namespace qxpartnerlist
{
namespace Detail
{

class IPListComputerCommandRouter;
// Forward declarations are enough from here on, because this header only names these types inside
// shared pointers or references to them. Code that calls into a part has to include that part's
// own header.
class PartnerListBackendSide;
class PartnerListChanges;
class PartnerListCommandHandler;
class PartnerListCreation;
class PartnerListGuiSide;
class PartnerListLoader;
class PartnerListSession;
class PListComputerDependecy;
class PListGroupDependency;
class PListManagedDeviceCommandRouter;
struct PartnerListElementHelpers;

// The partner list of the logged-in account: the face its users and the
// command handler meet, over the parts that keep the rest. Every change is
// made on the backend side first (PartnerListBackendSide, its maps on the
// backend dispatcher) and then forwarded to the GUI side (PartnerListGuiSide,
// its maps and the change signals on the GUI invoker). The load of the list
// (PartnerListLoader), the user's creations (PartnerListCreation) and
// removals and moves (PartnerListChanges) and the account session the list
// follows (PartnerListSession) work on them; the helpers the elements are
// made with (PartnerListElementHelpers) are made once, by Init. The face's
// own files: the object and its operations, the lookups, the pushes and the
// features not offered.
class PartnerList : public IPartnerList, public IPartnerListBackend, public boost::enable_shared_from_this<PartnerList>
{
public:
    using DependencyPtr = boost::shared_ptr<Dependency::PListDependency>;
    using StatisticsPtr = std::shared_ptr<qxguibackend::Account::ILoginStatistics>;
    using KeysMoveHandlerPtr = std::shared_ptr<IBuddiesKeysMoveHandler>;
    using Done = std::function<void()>;

    // Creates, initialises and binds the list to the command handler, which
    // then hands it the server's pushes. commandHandler may be empty. The
    // list's buddy-provider handler registers on ipc (none when empty).
    static boost::shared_ptr<PartnerList> Create(const DependencyPtr& dependency,
                                                 const std::shared_ptr<PartnerListCommandHandler>& commandHandler,
                                                 const StatisticsPtr& loginStatistics,
                                                 const KeysMoveHandlerPtr& buddyKeysMoveHandler,
                                                 const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc);

    // Public so that boost::make_shared can reach it, yet a list made by this call alone has
    // unfilled helpers and a GUI side without an owner; Create does the rest. An empty dependency
    // ends the process, while an empty commandHandler is accepted.
    PartnerList(DependencyPtr dependency, std::shared_ptr<PartnerListCommandHandler> commandHandler,
                StatisticsPtr loginStatistics, KeysMoveHandlerPtr buddyKeysMoveHandler);
    ~PartnerList() override;

    // ---- IPartnerList ----------------------------------------------------
    boost::shared_ptr<qxclientbase::IDispatcher> GetGuiInvoker() const override;

    // A boost connection does not disconnect when it goes out of scope. The caller has to
    // disconnect it, or hold it in a scoped_connection, before anything the slot refers to is
    // destroyed. This goes for each Register method of the class.
    boost::signals2::connection RegisterGroupAddedSlot(const Slot<PListGroupAddedSignalArgs>& slot) override;
    boost::signals2::connection RegisterGroupRemovedSlot(const Slot<PListGroupRemovedSignalArgs>& slot) override;
    boost::signals2::connection RegisterContactAddedSlot(const Slot<PListContactAddedSignalArgs>& slot) override;
    boost::signals2::connection RegisterContactRemovedSlot(const Slot<PListContactRemovedSignalArgs>& slot) override;
    boost::signals2::connection RegisterContactMovedSlot(const Slot<PListContactMovedSignalArgs>& slot) override;
    boost::signals2::connection RegisterContactComputerAddedSlot(
        const Slot<PListContactComputerAddedSignalArgs>& slot) override;
    boost::signals2::connection RegisterContactComputerRemovedSlot(
        const Slot<PListContactComputerRemovedSignalArgs>& slot) override;
    boost::signals2::connection RegisterComputerAddedSlot(const Slot<PListComputerAddedSignalArgs>& slot) override;
    boost::signals2::connection RegisterComputerRemovedSlot(const Slot<PListComputerRemovedSignalArgs>& slot) override;
    boost::signals2::connection RegisterComputerMovedSlot(const Slot<PListComputerMovedSignalArgs>& slot) override;

    boost::signals2::connection RegisterServiceCaseAddedSlot(
        const Slot<PListServiceCaseAddedSignalArgs>& slot) override;
    boost::signals2::connection RegisterServiceCaseRemovedSlot(
        const Slot<PListServiceCaseRemovedSignalArgs>& slot) override;
    boost::signals2::connection RegisterServiceCaseMovedSlot(
        const Slot<PListServiceCaseMovedSignalArgs>& slot) override;
    boost::signals2::connection RegisterContactInvitationAddedSlot(
        const Slot<PListContactInvitationAddedArgs>& slot) override;
    boost::signals2::connection RegisterContactInvitationRemovedSlot(
        const Slot<PListContactInvitationRemovedArgs>& slot) override;

    boost::signals2::connection RegisterSynchronizationSlot(const Slot<PListSynchronizationArgs>& slot) override;
    // Takes the signal's own slot type rather than Slot with an argument struct, since completion
    // is kept apart from the change signals on the GUI side.
    boost::signals2::connection RegisterPartnerListCompleteSlot(const CompleteSignal::slot_type& slot) override;
    bool IsPartnerListComplete() const override;

    boost::signals2::connection RegisterSharedGroupNotificationAddedSlot(
        const Slot<PListSharedGroupNotificationAddedArgs>& slot) override;
    boost::signals2::connection RegisterSharedGroupNotificationRemovedSlot(
        const Slot<PListSharedGroupNotificationRemovedArgs>& slot) override;
    boost::signals2::connection RegisterContactNotificationAddedSlot(
        const Slot<PListContactNotificationAddedArgs>& slot) override;
    boost::signals2::connection RegisterContactNotificationRemovedSlot(
        const Slot<PListContactNotificationRemovedArgs>& slot) override;
    std::vector<PListSharedGroupNotification> GetSharedGroupNotifications() const override;
    std::vector<PListContactNotification> GetContactNotifications() const override;
    std::vector<boost::shared_ptr<IPListContactInvitation>> GetContactInvitations() const override;
    std::vector<boost::shared_ptr<IPListContactInvitation>> GetContactInvitationsByGroupID(
        PListGroupID groupId) const override;
    std::vector<PListContactSuggestion> GetContactSuggestions() const override;
    boost::signals2::connection RegisterForContactSuggestionsRefreshSignal(
        const Slot<PListContactSuggestionsRefreshArgs>& slot) override;
    void AddSuggestions(const std::vector<PListContactSuggestion>& suggestions) override;
    void SetPreferredAccountSuggestionWhitelist(const std::vector<PListAccountID>& accounts) override;

    // Creations go to the creation part, which works on the backend side; removals and moves go to
    // the changes part instead. A rule meant to cover both kinds of change therefore has to be put
    // in two places.
    void CreateGroupAsync(const PListCreateGroupParams& params, const GroupCallback& callback) override;
    void RemoveGroupAsync(const PListRemoveGroupParams& params, const SuccessCallback& callback) override;
    void CreateContactAsync(const PListCreateContactParams& params, const ContactCallback& callback) override;
    void RemoveContactAsync(const PListRemoveContactParams& params, const SuccessCallback& callback) override;
    void MoveContactAsync(const PListMoveContactParams& params, const SuccessCallback& callback) override;
    void CreateContactMailInvitationAsync(const PListCreateContactMailInvitationParams& params,
                                          const SuccessCallback& callback) override;
    void CreateComputerAsync(const PListCreateComputerParams& params, const ComputerCallback& callback) override;
    void RemoveComputerAsync(const PListRemoveComputerParams& params, const SuccessCallback& callback) override;
    // A computer's buddy key is wrapped with the key of the group that holds the computer, so a
    // move to another group calls for the key to be wrapped anew. For this the changes part is
    // given the keys move handler, whose HandleMoveBuddy takes the buddy ID and the new group ID.
    void MoveComputerAsync(const PListMoveComputerParams& params, const SuccessCallback& callback) override;
    void RemoveServiceCaseAsync(const PListRemoveServiceCaseParams& params, const SuccessCallback& callback) override;
    void MoveServiceCaseAsync(const PListMoveServiceCaseParams& params, const SuccessCallback& callback) override;

    Groups GetAllGroups() const override;
    Contacts GetAllContacts() const override;
    Contacts GetContactsByAccountID(PListAccountID accountId) const override;
    Contacts GetContactsByGroupID(PListGroupID groupId) const override;
    Computers GetAllComputers() const override;
    Computers GetComputersByMarrockID(const PListMarrockID& marrockId) const override;
    Computers GetComputersByGroupID(PListGroupID groupId) const override;
    ServiceCases GetAllServiceCases() const override;
    ServiceCases GetServiceCases(PListGroupID groupId) const override;
    ServiceCases GetServiceCaseByMarrockID(const PListMarrockID& marrockId) const override;
    ContactComputers GetContactComputersByContactID(const PListContactID& contactId) const override;
    ContactComputers GetContactComputersByNumber(std::uint32_t number) const override;
    boost::shared_ptr<IPListContactComputer> GetContactComputerByID(const PListContactComputerID& id) const override;
    ContactComputers GetContactComputersByMarrockID(const PListMarrockID& marrockId) const override;
    boost::shared_ptr<IPListContact> GetContactByID(PListContactID id) const override;
    Contacts GetContactsByMarrockID(const PListMarrockID& marrockId) const override;
    boost::shared_ptr<IPListComputer> GetComputerByID(PListComputerID id) const override;
    boost::shared_ptr<IPListServiceCase> GetServiceCaseByID(const PListServiceCaseID& id) const override;
    boost::shared_ptr<IPListGroup> GetGroupByID(PListGroupID id) const override;
    // Unlike the lookups above, this one and GetSharedDataContact are not const, so they cannot be
    // called through a const list.
    boost::shared_ptr<IPListSharedDataGroup> GetSharedDataGroup(PListGroupID groupId) override;
    boost::shared_ptr<IPListSharedDataContact> GetSharedDataContact(PListAccountID accountId) override;

    // ---- IPartnerListBackend ---------------------------------------------
    void SendChangedGroupExpandedFlags() override;
    // The callback that InitAccountSession registers makes the same call on the backend side
    // without passing through here, so logic added to this method would not run on a session
    // change.
    void NotifyComputersOfSessionChange() override;
    // Only a command of type PartnerListWire::TypeSessionStart reaches the loader; a different
    // type does nothing, so the caller need not sort commands first.
    void HandleSessionStartCommand(const qxhelper::BCommand& command) override;
    void AddNotifications() override;
    void RemoveNotifications() override;
    void RemoveNotifications(const std::vector<std::uint32_t>& ids) override;
    // Backend lookups go on finding elements after Dispose, because it leaves the maps filled. A
    // caller that must not act on a disposed list has to ask IsDisposed itself.
    boost::shared_ptr<IPListGroupBackend> GetBackendGroup(PListGroupID id) const override;
    boost::shared_ptr<IPListContactBackend> GetBackendContact(PListContactID id) const override;
    boost::shared_ptr<IPListComputerBackend> GetBackendComputer(PListComputerID id) const override;
    // Returns a vector because one ID may match several computers, whereas a PListComputerID leads
    // to one at most.
    std::vector<boost::shared_ptr<IPListComputerBackend>> GetBackendComputersByMarrockID(
        const PListMarrockID& marrockId) const override;
    std::vector<boost::shared_ptr<IPListContactBackend>> GetBackendContactsByAccountID(
        PListAccountID accountId) const override;
    void ReceivedMoveBuddy(const CommandPtr& command) override;
    void ReceivedDeleteGroup(const CommandPtr& command) override;
    void ReceivedBuddyList(const CommandPtr& command) override;
    void ReceivedDeleteBuddy(const qxhelper::BCommand& command) override;
    // Takes the parsed result, where ReceivedAddGroup and ReceivedDeleteBuddy take the command
    // itself, so the parsing has to be done before this call.
    void ReceivedAddBuddy(const qxpartnerlistparser::ParseListResult& parsed) override;
    void ReceivedAddGroup(const qxhelper::BCommand& command) override;
    void IgnoreReceivedCommand(const CommandPtr& command) override;
    void ReceivedContactComputerOnline(const qxhelper::BCommand& command, std::uint32_t state) override;
    void ReceivedContactComputerOffline(const PListContactComputerID& id, std::uint32_t state) override;
    // The destructor does not call this, so the owner has to do it before letting go of the list
    // if the elements are to be told and the session's timeouts stopped.
    void Dispose() override;
    bool IsDisposed() const override;
    bool HasAccountSessionData() const override;
    std::uint32_t GetSessionId() const override;
    bool IsSessionConnected() const override;
    // Kept apart from Create, so a list can exist and be bound to its command handler before it
    // follows a session. The two callbacks it registers hold the loader and the backend side
    // weakly and do nothing once these are gone.
    void InitAccountSession() override;
    std::vector<boost::shared_ptr<IPListContactComputerBackend>> GetBackendContactComputersByNumber(
        std::uint32_t number) const override;
    boost::shared_ptr<IPListContactComputerBackend> GetBackendContactComputer(
        const PListContactComputerID& id) const override;
    boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const override;
    // The pointer shares ownership with those already held, so it keeps the list alive. It needs a
    // list owned by a boost::shared_ptr, as Create makes it.
    boost::shared_ptr<IPartnerList> GetSelf() override;
    bool ShouldRecordCommand(const qxhelper::BCommand& command) const override;

    // The parts, for the callers (tests above all) that drive one directly.
    const boost::shared_ptr<PartnerListGuiSide>& GetGuiSide() const { return m_gui; }
    // The member is const and set in the constructor, so a list never changes its part. The
    // reference ends with the list, though; copy the pointer to hold the part longer.
    const boost::shared_ptr<PartnerListBackendSide>& GetBackendSide() const { return m_backend; }
    const boost::shared_ptr<PartnerListLoader>& GetLoader() const { return m_loader; }
    const DependencyPtr& GetDependency() const { return m_dependency; }
    // What each side holds: the backend set belongs to the backend
    // dispatcher, the GUI set to the GUI invoker. For checks from outside
    // (tests) that run on the matching side.
    const PartnerListMaps& GetBackendMaps() const;
    // May lag behind the backend set, since a change is made on the backend side first and
    // forwarded to the GUI side afterwards.
    const PartnerListMaps& GetGuiMaps() const;
    // The helpers Init made, handed to the elements the list creates.
    const boost::shared_ptr<PListGroupDependency>& GetGroupDependency() const;
    const boost::shared_ptr<PListComputerDependecy>& GetComputerDependency() const;
    const boost::shared_ptr<PListManagedDeviceCommandRouter>& GetManagedDeviceRouter() const;

private:
    // Run by Create before the command handler learns of the list. It fills the helpers and names
    // the list as owner of the GUI side, and the second step needs shared_from_this to work
    // already.
    void Init(const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc);

    // Not const like the members below, because Dispose gives it up. It is also empty when Create
    // was given no handler.
    std::shared_ptr<PartnerListCommandHandler> m_commandHandler;
    // The order of declaration from here on is the order of construction, and parts are built from
    // earlier members: m_backend from m_gui, m_loader from m_session, m_backend and m_gui. A
    // member moved above one it needs would be built from a pointer that does not exist yet.
    const DependencyPtr m_dependency;
    const KeysMoveHandlerPtr m_buddyKeysMoveHandler;
    // Filled by Init; the parts read it from then on.
    const boost::shared_ptr<PartnerListElementHelpers> m_helpers;
    // Has to stay ahead of m_loader for another reason too: the loader's initialiser moves
    // loginStatistics away, and the GUI side needs it as well.
    const boost::shared_ptr<PartnerListGuiSide> m_gui;
    const boost::shared_ptr<PartnerListBackendSide> m_backend;
    // Source of the session ID and the connection state. It is set to follow the account session
    // in InitAccountSession, and Dispose stops its timeouts.
    const boost::shared_ptr<PartnerListSession> m_session;
    // Reached in two ways: a session-start command hands it the list, and the session's callback
    // makes it request one.
    const boost::shared_ptr<PartnerListLoader> m_loader;
    const boost::shared_ptr<PartnerListCreation> m_creation;
    // The only part that is handed m_buddyKeysMoveHandler.
    const boost::shared_ptr<PartnerListChanges> m_changes;
};

} // namespace Detail
} // namespace qxpartnerlist

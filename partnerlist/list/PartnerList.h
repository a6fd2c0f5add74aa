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

class BuddyProviderCommandHandler;
class PartnerListCommandHandler;
class PListComputer;
class PListComputerDependecy;
class PListContact;
class PListGroupDependency;
class PListManagedDeviceCommandRouter;
class PListMoveComputerHandler;
class PListMoveContactHandler;
class IPListComputerCommandRouter;

// The partner list of the logged-in account. Every change is made on the
// backend side first (backend maps, on the backend dispatcher) and then
// forwarded to the GUI side (GUI maps and the change signals, on the GUI
// invoker) by a posted closure that holds the list. The operations are
// spread over several source files, one per area: the object and the
// session, the signals and forwarding, the load, the pushes, creation,
// removal and moves, the lookups, the managed devices and the features not
// offered.
class PartnerList : public IPartnerList,
                    public IPartnerListBackend,
                    public boost::enable_shared_from_this<PartnerList>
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

    PartnerList(DependencyPtr dependency, std::shared_ptr<PartnerListCommandHandler> commandHandler,
                StatisticsPtr loginStatistics, KeysMoveHandlerPtr buddyKeysMoveHandler);
    ~PartnerList() override;

    // ---- IPartnerList ----------------------------------------------------
    boost::shared_ptr<qxclientbase::IDispatcher> GetGuiInvoker() const override;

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
    boost::signals2::connection RegisterComputerRemovedSlot(
        const Slot<PListComputerRemovedSignalArgs>& slot) override;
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

    void CreateGroupAsync(const PListCreateGroupParams& params, const GroupCallback& callback) override;
    void RemoveGroupAsync(const PListRemoveGroupParams& params, const SuccessCallback& callback) override;
    void CreateContactAsync(const PListCreateContactParams& params, const ContactCallback& callback) override;
    void RemoveContactAsync(const PListRemoveContactParams& params, const SuccessCallback& callback) override;
    void MoveContactAsync(const PListMoveContactParams& params, const SuccessCallback& callback) override;
    void CreateContactMailInvitationAsync(const PListCreateContactMailInvitationParams& params,
                                          const SuccessCallback& callback) override;
    void CreateComputerAsync(const PListCreateComputerParams& params, const ComputerCallback& callback) override;
    void RemoveComputerAsync(const PListRemoveComputerParams& params, const SuccessCallback& callback) override;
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
    boost::shared_ptr<IPListSharedDataGroup> GetSharedDataGroup(PListGroupID groupId) override;
    boost::shared_ptr<IPListSharedDataContact> GetSharedDataContact(PListAccountID accountId) override;

    // ---- IPartnerListBackend ---------------------------------------------
    void SendChangedGroupExpandedFlags() override;
    void NotifyComputersOfSessionChange() override;
    void HandleSessionStartCommand(const qxhelper::BCommand& command) override;
    void AddNotifications() override;
    void RemoveNotifications() override;
    void RemoveNotifications(const std::vector<std::uint32_t>& ids) override;
    boost::shared_ptr<IPListGroupBackend> GetBackendGroup(PListGroupID id) const override;
    boost::shared_ptr<IPListContactBackend> GetBackendContact(PListContactID id) const override;
    boost::shared_ptr<IPListComputerBackend> GetBackendComputer(PListComputerID id) const override;
    std::vector<boost::shared_ptr<IPListComputerBackend>> GetBackendComputersByMarrockID(
        const PListMarrockID& marrockId) const override;
    std::vector<boost::shared_ptr<IPListContactBackend>> GetBackendContactsByAccountID(
        PListAccountID accountId) const override;
    void ReceivedMoveBuddy(const CommandPtr& command) override;
    void ReceivedDeleteGroup(const CommandPtr& command) override;
    void ReceivedBuddyList(const CommandPtr& command) override;
    void ReceivedDeleteBuddy(const qxhelper::BCommand& command) override;
    void ReceivedAddBuddy(const qxpartnerlistparser::ParseListResult& parsed) override;
    void ReceivedAddGroup(const qxhelper::BCommand& command) override;
    void IgnoreReceivedCommand(const CommandPtr& command) override;
    void ReceivedContactComputerOnline(const qxhelper::BCommand& command, std::uint32_t state) override;
    void ReceivedContactComputerOffline(const PListContactComputerID& id, std::uint32_t state) override;
    void Dispose() override;
    bool IsDisposed() const override;
    bool HasAccountSessionData() const override;
    std::uint32_t GetSessionId() const override;
    bool IsSessionConnected() const override;
    void InitAccountSession() override;
    std::vector<boost::shared_ptr<IPListContactComputerBackend>> GetBackendContactComputersByNumber(
        std::uint32_t number) const override;
    boost::shared_ptr<IPListContactComputerBackend> GetBackendContactComputer(
        const PListContactComputerID& id) const override;
    boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const override;
    boost::shared_ptr<IPartnerList> GetSelf() override;
    bool ShouldRecordCommand(const qxhelper::BCommand& command) const override;

    // ---- load (PartnerListLoad.cpp) -----------------------------------------
    void RequestListBuddies(const std::vector<std::uint8_t>& commandTypes);
    void UpdatePartnerListFromCommand(const qxhelper::BCommand& command);
    // steps: 1 groups, 4 computers, 2 contacts, 8 online states, 16 contact
    // computers.
    void ApplyParseListResult(const qxpartnerlistparser::ParseListResult& result, std::uint32_t steps);
    void AddComputersAndForward(const std::vector<PListComputerData>& records);
    void AddComputerAndForward(const boost::shared_ptr<PListComputer>& computer, const Done& completion);
    void AddContactComputerAndForward(const PListContactComputerData& record, std::uint32_t flag);
    void AddAndForwardContactAndContactComputers(
        const PListContactData& contact, const std::vector<PListContactComputerData>& computers,
        const std::function<void(const boost::shared_ptr<PListContact>&)>& callback);
    void RequestPartnerListComplete();
    // Asks for the management information of every managed device of the
    // account and hands each computer its record; only the answer of the
    // newest generation is applied (PartnerListManagedDevices.cpp).
    void InitAllManagedDevices(std::uint32_t generation);
    // The element records of a parsed list entry, as the load, the pushes and
    // the answers to our own requests build them.
    static PListGroupData ToGroupData(const qxpartnerlistparser::ParsedGroup& group);
    static PListComputerData ToComputerData(const qxpartnerlistparser::ParsedBuddy& computer);
    static PListContactData ToContactData(const qxpartnerlistparser::ParsedBuddy& contact);
    static PListContactComputerData ToContactComputerData(const qxpartnerlistparser::ParsedContactComputer& computer);

private:
    // Each brings one kind of element in line with a received list: refresh
    // what is held, create what is new, remove what the list no longer names.
    void UpdateGroups(const std::vector<qxpartnerlistparser::ParsedGroup>& groups);
    void UpdateComputers(const std::vector<qxpartnerlistparser::ParsedBuddy>& computers);
    void UpdateContacts(const std::vector<qxpartnerlistparser::ParsedBuddy>& contacts);
    void UpdateContactComputers(const std::vector<qxpartnerlistparser::ParsedContactComputer>& computers);
    // Posts to the GUI side; the closure decides what it holds of the list.
    void PostToGuiSide(std::function<void()> closure) const;

public:
    // ---- pushes and apply-and-forward (PartnerListPushes.cpp) -------------
    void RemoveGroupAndForward(PListGroupID groupId, std::uint32_t reason, const Done& done);
    void RemoveComputerAndForward(PListComputerID computerId, std::uint32_t reason, const Done& done);
    void RemoveContactAndForward(PListContactID contactId, const Done& done);
    void RemoveContactComputerAndForward(const PListContactComputerID& id);
    void AddGroupAndForward(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done);
    void MoveComputerIfNeeded(const PListComputerData& record);
    void MoveContactIfNeeded(const PListContactData& record);
    // True when the list holds the group (its key imported or not).
    bool RefreshGroupAndForward(const PListGroupData& record, const qxhelper::ByteArrayTuple& keyBlob);
    void UpdateOnlineComputers(const std::vector<qxpartnerlistparser::ParsedOnlineState>& records);
    void MarkGroupRemoved(PListGroupID groupId, std::uint32_t reason);

private:
    // A move the server made (pushed or found in a reloaded list): the
    // element's secrets follow it into the target group, both maps re-file
    // it and the moved signal tells the GUI side.
    void MoveComputerFromServer(const boost::shared_ptr<IPListComputerBackend>& computer, PListGroupID target);
    void MoveContactFromServer(const boost::shared_ptr<IPListContactBackend>& contact, PListGroupID target);

public:
    // ---- forwarding to the GUI side (PartnerListSignals.cpp) ---------------
    void ForwardAddGroup(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done);
    void ForwardRemoveGroup(const PListGroupID& groupId, Done done);
    void ForwardAddContact(boost::shared_ptr<PListContact> contact, Done done);
    void ForwardRemoveContact(const PListContactID& contactId, Done done);
    void ForwardRemoveComputer(const PListComputerID& computerId, Done done);
    void ForwardRemoveContactComputer(const PListContactComputerID& id);
    // Removes the group with its computers and contacts from one map set;
    // the contacts' computers stay.
    static void RemoveGroupFromMaps(PartnerListMaps& maps, PListGroupID groupId);

    // ---- creation, removal, moves (PartnerListCreate.cpp, PartnerListChange.cpp)
    template <typename CallbackPtr>
    void ForwardErrorToGui(const CallbackPtr& callback, const qxguibackend::ErrorCode& error) const
    {
        if (!callback)
            return;
        const auto invoker = GetGuiInvoker();
        if (invoker)
            invoker->Post([callback, error] { callback->OnError(error); });
    }
    template <typename CallbackPtr>
    void ForwardDisposedError(const CallbackPtr& callback, const std::wstring& message) const
    {
        ForwardErrorToGui(callback, qxguibackend::ErrorCode(5, 1, message));
    }
    // Posts a user operation's step to the backend dispatcher. A bundle
    // without one would swallow the step: the caller then hears id 4 instead
    // of nothing.
    template <typename CallbackPtr>
    void PostUserStep(const CallbackPtr& callback, std::function<void()> step) const
    {
        const auto backend = GetBackendDispatcher();
        if (backend)
            backend->Post(std::move(step));
        else
            ForwardErrorToGui(callback, qxguibackend::ErrorCode(4, 1));
    }

private:
    // The steps of creation and moves on the backend dispatcher.
    void StartCreateComputer(const PListCreateComputerParams& params, const ComputerCallback& callback);
    void CreatedComputerArrived(const qxpartnerlistparser::ParseListResult& answer, const ComputerCallback& callback);
    void StartCreateContact(const PListCreateContactParams& params, const ContactCallback& callback);
    void CreatedContactArrived(const qxpartnerlistparser::ParseListResult& answer, const ContactCallback& callback);
    void StartMoveContact(const PListMoveContactParams& params, const SuccessCallback& callback);
    void StartMoveComputer(const PListMoveComputerParams& params, const SuccessCallback& callback);
    void ApplyComputerMove(const boost::shared_ptr<IPListComputerBackend>& computer, PListGroupID current,
                           PListGroupID target, const SuccessCallback& callback);

public:

    // ---- lookups and shared data (PartnerListLookup.cpp) ---------------------
    void AddManagerToGroupDevices(PListGroupID groupId, PListAccountID accountId);
    void ResyncGroupDevices(PListGroupID groupId);

    // The generation of the newest managed-device request; for tests.
    std::uint32_t GetManagedDeviceRequestCounter() const { return m_managedDeviceRequests; }
    const DependencyPtr& GetDependency() const { return m_dependency; }
    // What each side holds: the backend set belongs to the backend
    // dispatcher, the GUI set to the GUI invoker. For checks from outside
    // (tests) that run on the matching side.
    const PartnerListMaps& GetBackendMaps() const { return m_backend; }
    const PartnerListMaps& GetGuiMaps() const { return m_gui; }
    // The helpers Init made, handed to the elements the list creates.
    const boost::shared_ptr<PListGroupDependency>& GetGroupDependency() const { return m_groupDependency; }
    const boost::shared_ptr<PListComputerDependecy>& GetComputerDependency() const { return m_computerDependency; }
    const boost::shared_ptr<PListManagedDeviceCommandRouter>& GetManagedDeviceRouter() const
    {
        return m_managedDeviceRouter;
    }

private:
    void Init(const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc);

    template <typename Args>
    using ListSignal = IPartnerList::Signal<Args>;

    // Fields in the order of construction; destruction releases them in
    // reverse.
    std::shared_ptr<PartnerListCommandHandler> m_commandHandler;
    ListSignal<PListGroupAddedSignalArgs> m_groupAdded;
    ListSignal<PListGroupRemovedSignalArgs> m_groupRemoved;
    ListSignal<PListComputerAddedSignalArgs> m_computerAdded;
    ListSignal<PListComputerMovedSignalArgs> m_computerMoved;
    ListSignal<PListComputerRemovedSignalArgs> m_computerRemoved;
    ListSignal<PListContactAddedSignalArgs> m_contactAdded;
    ListSignal<PListContactRemovedSignalArgs> m_contactRemoved;
    ListSignal<PListContactMovedSignalArgs> m_contactMoved;
    ListSignal<PListContactComputerAddedSignalArgs> m_contactComputerAdded;
    ListSignal<PListContactComputerRemovedSignalArgs> m_contactComputerRemoved;
    ListSignal<PListSharedGroupNotificationAddedArgs> m_sharedGroupNotificationAdded;
    ListSignal<PListSharedGroupNotificationRemovedArgs> m_sharedGroupNotificationRemoved;
    ListSignal<PListContactNotificationAddedArgs> m_contactNotificationAdded;
    ListSignal<PListContactNotificationRemovedArgs> m_contactNotificationRemoved;
    ListSignal<PListSynchronizationArgs> m_synchronization;
    PartnerListMaps m_backend;
    PartnerListMaps m_gui;
    DependencyPtr m_dependency;
    boost::shared_ptr<PListManagedDeviceCommandRouter> m_managedDeviceRouter;
    boost::shared_ptr<IPListComputerCommandRouter> m_computerRouter;
    boost::shared_ptr<PListComputerDependecy> m_computerDependency;
    boost::shared_ptr<PListMoveComputerHandler> m_moveComputerHandler;
    boost::shared_ptr<PListMoveContactHandler> m_moveContactHandler;
    boost::signals2::scoped_connection m_rightsConnection;
    boost::signals2::scoped_connection m_senderNotification;
    boost::shared_ptr<PListGroupDependency> m_groupDependency;
    // Set by Dispose on whatever thread the account client runs it; read
    // everywhere.
    std::atomic<bool> m_disposed{false};
    std::shared_ptr<BuddyProviderCommandHandler> m_buddyProviderHandler;
    CompleteSignal m_listComplete;
    // Set on the GUI side, read on the backend side too.
    std::atomic<bool> m_listCompleteFlag{false};
    std::uint32_t m_managedDeviceRequests = 0;
    StatisticsPtr m_loginStatistics;
    KeysMoveHandlerPtr m_buddyKeysMoveHandler;
};

} // namespace Detail
} // namespace qxpartnerlist

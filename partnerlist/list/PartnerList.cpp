/*
 * Puts the partner list together and passes calls on to the part that does the work. Create builds
 * the object, fills the shared helpers, names the list as owner of the GUI side and only then
 * binds the command handler; InitAccountSession starts following the account session as a separate
 * step. The user's changes go to the creation and changes parts, session-start commands to the
 * loader, slots to the GUI side and backend lookups to the backend maps. No thread is switched
 * here, so callers must keep to the dispatcher of the part they reach.
 */
#include "partnerlist/list/PartnerList.h"

#include <cstdlib>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/logging/Log.h"
#include "ipc/link/IInterProcessBase.h"
#include "partnerlist/commands/PartnerListCommandHandler.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "partnerlist/list/PartnerListChanges.h"
#include "partnerlist/list/PartnerListCreation.h"
#include "partnerlist/list/PartnerListElementHelpers.h"
#include "partnerlist/list/PartnerListGuiSide.h"
#include "partnerlist/list/PartnerListLoader.h"
#include "partnerlist/list/PartnerListSession.h"

namespace qxpartnerlist
{
namespace Detail
{

// Two steps are needed because Init calls shared_from_this, which works only once a
// boost::shared_ptr owns the object, so the constructor could not do that work. The list returned
// does not follow the account session yet; that waits for InitAccountSession.
boost::shared_ptr<PartnerList> PartnerList::Create(const DependencyPtr& dependency,
                                                   const std::shared_ptr<PartnerListCommandHandler>& commandHandler,
                                                   const StatisticsPtr& loginStatistics,
                                                   const KeysMoveHandlerPtr& buddyKeysMoveHandler,
                                                   const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    auto list = boost::make_shared<PartnerList>(dependency, commandHandler, loginStatistics, buddyKeysMoveHandler);
    list->Init(ipc);
    // Only now may the server's pushes reach the list: before Init its
    // elements would have no dependencies to be made with.
    if (commandHandler)
        commandHandler->SetPartnerList(list);
    return list;
}

// Later initialisers read m_dependency and m_buddyKeysMoveHandler rather than the parameters,
// which have been moved from by then and are empty. loginStatistics is passed to the GUI side
// first and moved into the loader afterwards; the other way round the GUI side would be handed an
// empty pointer.
PartnerList::PartnerList(DependencyPtr dependency, std::shared_ptr<PartnerListCommandHandler> commandHandler,
                         StatisticsPtr loginStatistics, KeysMoveHandlerPtr buddyKeysMoveHandler)
    : m_commandHandler(std::move(commandHandler)), m_dependency(std::move(dependency)),
      m_buddyKeysMoveHandler(std::move(buddyKeysMoveHandler)),
      m_helpers(boost::make_shared<PartnerListElementHelpers>()),
      m_gui(boost::make_shared<PartnerListGuiSide>(m_dependency, loginStatistics)),
      m_backend(boost::make_shared<PartnerListBackendSide>(m_dependency, m_gui, m_helpers)),
      m_session(boost::make_shared<PartnerListSession>(m_dependency)),
      m_loader(boost::make_shared<PartnerListLoader>(m_dependency, m_session, m_backend, m_gui, m_helpers,
                                                     std::move(loginStatistics))),
      m_creation(boost::make_shared<PartnerListCreation>(m_dependency, m_backend, m_helpers)),
      m_changes(boost::make_shared<PartnerListChanges>(m_dependency, m_backend, m_buddyKeysMoveHandler))
{
    // Every element and command is made from the bundle; a list without one
    // is a fault of the account client that nothing could recover from.
    if (!m_dependency)
    {
        // abort ends the process without unwinding or running destructors, so the message has to
        // go out first. Because a list without the bundle never comes into being, the other
        // methods use m_dependency without a null check.
        qxhelper::LogMessage(L"PartnerList::PartnerList: no dependency", qxhelper::LogLevelError);
        std::abort();
    }
}

PartnerList::~PartnerList() = default;

void PartnerList::Init(const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    // Fills the helpers object in place. The loader, the creation part and the backend side got
    // this same pointer in the constructor, so they see the result without being told.
    m_helpers->Make(m_dependency, ipc);
    m_gui->SetOwner(shared_from_this());
}

boost::shared_ptr<qxclientbase::IDispatcher> PartnerList::GetGuiInvoker() const
{
    // The invoker is taken from the bundle at each call and not kept in the list.
    return m_dependency->GetGuiInvoker();
}

boost::shared_ptr<qxclientbase::IDispatcher> PartnerList::GetBackendDispatcher() const
{
    return m_dependency->GetBackendDispatcher();
}

boost::shared_ptr<IPartnerList> PartnerList::GetSelf() { return shared_from_this(); }

// ---------------------------------------------------------------- signals

boost::signals2::connection PartnerList::RegisterGroupAddedSlot(const Slot<PListGroupAddedSignalArgs>& slot)
{
    // The argument type alone picks the signal, here and in the Register methods below, so a new
    // kind of change needs an argument type of its own.
    return m_gui->Connect<PListGroupAddedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterGroupRemovedSlot(const Slot<PListGroupRemovedSignalArgs>& slot)
{
    return m_gui->Connect<PListGroupRemovedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterContactAddedSlot(const Slot<PListContactAddedSignalArgs>& slot)
{
    return m_gui->Connect<PListContactAddedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterContactRemovedSlot(const Slot<PListContactRemovedSignalArgs>& slot)
{
    return m_gui->Connect<PListContactRemovedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterContactMovedSlot(const Slot<PListContactMovedSignalArgs>& slot)
{
    return m_gui->Connect<PListContactMovedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterContactComputerAddedSlot(
    const Slot<PListContactComputerAddedSignalArgs>& slot)
{
    return m_gui->Connect<PListContactComputerAddedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterContactComputerRemovedSlot(
    const Slot<PListContactComputerRemovedSignalArgs>& slot)
{
    return m_gui->Connect<PListContactComputerRemovedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterComputerAddedSlot(const Slot<PListComputerAddedSignalArgs>& slot)
{
    return m_gui->Connect<PListComputerAddedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterComputerRemovedSlot(const Slot<PListComputerRemovedSignalArgs>& slot)
{
    return m_gui->Connect<PListComputerRemovedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterComputerMovedSlot(const Slot<PListComputerMovedSignalArgs>& slot)
{
    return m_gui->Connect<PListComputerMovedSignalArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterSynchronizationSlot(const Slot<PListSynchronizationArgs>& slot)
{
    return m_gui->Connect<PListSynchronizationArgs>(slot);
}

boost::signals2::connection PartnerList::RegisterPartnerListCompleteSlot(const CompleteSignal::slot_type& slot)
{
    // Completion uses CompleteSignal and its slot type instead of an argument struct, so it cannot
    // go through the Connect template.
    return m_gui->ConnectComplete(slot);
}

// Asks the GUI side, not the loader or the backend side, so the answer comes from the side whose
// maps and signals the views use.
bool PartnerList::IsPartnerListComplete() const { return m_gui->IsComplete(); }

// ---------------------------------------------------------------- the user's changes

void PartnerList::CreateGroupAsync(const PListCreateGroupParams& params, const GroupCallback& callback)
{
    // The creation part was given the shared helpers that Init fills, so creations need a list on
    // which Init has run.
    m_creation->CreateGroup(params, callback);
}

void PartnerList::CreateContactAsync(const PListCreateContactParams& params, const ContactCallback& callback)
{
    m_creation->CreateContact(params, callback);
}

void PartnerList::CreateComputerAsync(const PListCreateComputerParams& params, const ComputerCallback& callback)
{
    m_creation->CreateComputer(params, callback);
}

void PartnerList::RemoveGroupAsync(const PListRemoveGroupParams& params, const SuccessCallback& callback)
{
    m_changes->RemoveGroup(params, callback);
}

void PartnerList::RemoveContactAsync(const PListRemoveContactParams& params, const SuccessCallback& callback)
{
    m_changes->RemoveContact(params, callback);
}

void PartnerList::RemoveComputerAsync(const PListRemoveComputerParams& params, const SuccessCallback& callback)
{
    m_changes->RemoveComputer(params, callback);
}

void PartnerList::MoveContactAsync(const PListMoveContactParams& params, const SuccessCallback& callback)
{
    m_changes->MoveContact(params, callback);
}

void PartnerList::MoveComputerAsync(const PListMoveComputerParams& params, const SuccessCallback& callback)
{
    m_changes->MoveComputer(params, callback);
}

// ---------------------------------------------------------------- the backend's face

void PartnerList::SendChangedGroupExpandedFlags() { m_backend->SendChangedGroupExpandedFlags(); }

void PartnerList::NotifyComputersOfSessionChange() { m_backend->NotifyComputersOfSessionChange(); }

void PartnerList::HandleSessionStartCommand(const qxhelper::BCommand& command)
{
    // A command of another type is ignored without a log entry or an error.
    if (command.GetCommandType() == PartnerListWire::TypeSessionStart)
        m_loader->UpdatePartnerListFromCommand(command);
}

boost::shared_ptr<IPListGroupBackend> PartnerList::GetBackendGroup(PListGroupID id) const
{
    // Reads the backend maps directly, with no lock taken and no switch of thread here, so it
    // belongs on the backend dispatcher. The same holds for the other GetBackend lookups below.
    return GetBackendMaps().groups->GetGroup(id);
}

boost::shared_ptr<IPListContactBackend> PartnerList::GetBackendContact(PListContactID id) const
{
    return GetBackendMaps().contacts->GetContact(id);
}

boost::shared_ptr<IPListComputerBackend> PartnerList::GetBackendComputer(PListComputerID id) const
{
    return GetBackendMaps().computers->GetComputer(id);
}

std::vector<boost::shared_ptr<IPListComputerBackend>> PartnerList::GetBackendComputersByMarrockID(
    const PListMarrockID& marrockId) const
{
    return GetBackendMaps().computers->GetComputersByMarrockID(marrockId);
}

std::vector<boost::shared_ptr<IPListContactBackend>> PartnerList::GetBackendContactsByAccountID(
    PListAccountID accountId) const
{
    return GetBackendMaps().contacts->GetContactsByAccountID(accountId);
}

std::vector<boost::shared_ptr<IPListContactComputerBackend>> PartnerList::GetBackendContactComputersByNumber(
    std::uint32_t number) const
{
    return GetBackendMaps().contactComputers->GetContactComputersByNumber(number);
}

boost::shared_ptr<IPListContactComputerBackend> PartnerList::GetBackendContactComputer(
    const PListContactComputerID& id) const
{
    return GetBackendMaps().contactComputers->GetContactComputer(id);
}

void PartnerList::Dispose()
{
    // Set before the other steps, so that whatever they trigger already finds the list disposed.
    m_backend->SetDisposed();
    // Gives up only this list's share of the handler; the object lives on if others still hold it.
    m_commandHandler.reset();
    // The elements only learn that their own operations are over; the maps
    // keep them and the GUI side hears nothing, so that a view still showing
    // the list does not see it emptied under it.
    for (const auto& group : GetBackendMaps().groups->GetAllGroups())
        m_backend->MarkGroupRemoved(group->GetBackendID(), 0);
    // The session part itself stays, so HasAccountSessionData, GetSessionId and IsSessionConnected
    // can still be called after Dispose.
    m_session->StopTimeouts();
}

// The state is kept on the backend side, which the loader, the creation part and the changes part
// were also given, so there is one flag for all of them and not a copy in the list.
bool PartnerList::IsDisposed() const { return m_backend->IsDisposed(); }

bool PartnerList::HasAccountSessionData() const { return m_session->HasData(); }

std::uint32_t PartnerList::GetSessionId() const { return m_session->GetSessionId(); }

bool PartnerList::IsSessionConnected() const { return m_session->IsConnected(); }

void PartnerList::InitAccountSession()
{
    // Captured weakly because the loader was itself made with the session: if the session keeps
    // these callbacks, strong pointers could tie the two into a cycle that outlives the list.
    const boost::weak_ptr<PartnerListLoader> loader = m_loader;
    const boost::weak_ptr<PartnerListBackendSide> backend = m_backend;
    m_session->Follow(
        [loader](const std::vector<std::uint8_t>& commandTypes)
        {
            // Once the loader is gone the request is dropped. While the call runs, held keeps the
            // loader alive even if the list is released meanwhile.
            if (const auto held = loader.lock())
                held->RequestListBuddies(commandTypes);
        },
        [backend]
        {
            // Calls the backend side directly, so the callback needs no hold on the list itself.
            if (const auto held = backend.lock())
                held->NotifyComputersOfSessionChange();
        });
}

// The answer is the same for each command, so the parameter is left unnamed.
bool PartnerList::ShouldRecordCommand(const qxhelper::BCommand&) const { return false; }

// ---------------------------------------------------------------- the parts' holdings

const PartnerListMaps& PartnerList::GetBackendMaps() const { return m_backend->Maps(); }

const PartnerListMaps& PartnerList::GetGuiMaps() const { return m_gui->Maps(); }

const boost::shared_ptr<PListGroupDependency>& PartnerList::GetGroupDependency() const
{
    // The reference points into the shared helpers object and not to a member of the list; copy
    // the pointer to keep the dependency beyond that object's life.
    return m_helpers->groupDependency;
}

const boost::shared_ptr<PListComputerDependecy>& PartnerList::GetComputerDependency() const
{
    return m_helpers->computerDependency;
}

const boost::shared_ptr<PListManagedDeviceCommandRouter>& PartnerList::GetManagedDeviceRouter() const
{
    return m_helpers->managedDeviceRouter;
}

} // namespace Detail
} // namespace qxpartnerlist

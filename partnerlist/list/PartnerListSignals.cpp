/*
 * Connects observers to the list's signals and carries finished changes from the backend side to
 * the GUI side. Each Forward function posts a closure to the GUI invoker, which first alters the
 * maps in m_gui, then runs the caller's completion if there is one, and last fires the matching
 * signal. The GUI maps therefore trail the backend maps until the closure has run. A removal of an
 * element the GUI maps do not hold still runs its completion, but fires no signal.
 */
#include "partnerlist/list/PartnerList.h"

#include <utility>

#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/elements/PListContact.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// Observers are called in the order in which they registered.
template <typename Signal, typename SlotType>
boost::signals2::connection ConnectPartnerListSlot(Signal& signal, const SlotType& slot)
{
    // at_back puts the slot behind those already connected, which gives the calling order promised
    // above. The connection handed back is a plain one: dropping it leaves the slot connected, so
    // an observer that goes away must disconnect it or keep it in a scoped_connection.
    return signal.connect(slot, boost::signals2::at_back);
}

// Lets a caller leave out the completion: calling an empty std::function would throw
// bad_function_call, and the signal after it would then never fire.
void RunPartnerListDone(const PartnerList::Done& done)
{
    if (done)
        done();
}
} // namespace

// This and the register functions below differ only in the signal they connect to. They connect on
// the calling thread, without a detour through the GUI invoker, and tell a new observer nothing
// about elements added earlier; it has to read those from the list itself.
boost::signals2::connection PartnerList::RegisterGroupAddedSlot(
    const IPartnerList::Slot<PListGroupAddedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_groupAdded, slot);
}

boost::signals2::connection PartnerList::RegisterGroupRemovedSlot(
    const IPartnerList::Slot<PListGroupRemovedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_groupRemoved, slot);
}

boost::signals2::connection PartnerList::RegisterContactAddedSlot(
    const IPartnerList::Slot<PListContactAddedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_contactAdded, slot);
}

boost::signals2::connection PartnerList::RegisterContactRemovedSlot(
    const IPartnerList::Slot<PListContactRemovedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_contactRemoved, slot);
}

boost::signals2::connection PartnerList::RegisterContactMovedSlot(
    const IPartnerList::Slot<PListContactMovedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_contactMoved, slot);
}

boost::signals2::connection PartnerList::RegisterContactComputerAddedSlot(
    const IPartnerList::Slot<PListContactComputerAddedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_contactComputerAdded, slot);
}

boost::signals2::connection PartnerList::RegisterContactComputerRemovedSlot(
    const IPartnerList::Slot<PListContactComputerRemovedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_contactComputerRemoved, slot);
}

boost::signals2::connection PartnerList::RegisterComputerAddedSlot(
    const IPartnerList::Slot<PListComputerAddedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_computerAdded, slot);
}

boost::signals2::connection PartnerList::RegisterComputerRemovedSlot(
    const IPartnerList::Slot<PListComputerRemovedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_computerRemoved, slot);
}

boost::signals2::connection PartnerList::RegisterComputerMovedSlot(
    const IPartnerList::Slot<PListComputerMovedSignalArgs>& slot)
{
    return ConnectPartnerListSlot(m_computerMoved, slot);
}

boost::signals2::connection PartnerList::RegisterSynchronizationSlot(
    const IPartnerList::Slot<PListSynchronizationArgs>& slot)
{
    return ConnectPartnerListSlot(m_synchronization, slot);
}

// Takes the signal's own slot type instead of IPartnerList::Slot, so a caller can hand over a slot
// that tracks a shared object and is disconnected when that object dies.
boost::signals2::connection PartnerList::RegisterPartnerListCompleteSlot(const CompleteSignal::slot_type& slot)
{
    return ConnectPartnerListSlot(m_listComplete, slot);
}

// A slot connected late does not hear earlier firings of m_listComplete, so the present state has
// to be asked for here.
bool PartnerList::IsPartnerListComplete() const { return m_listCompleteFlag; }

// Every closure below holds the list strongly: a change made on the backend
// side reaches the GUI side even when the list is disposed meanwhile. In each
// the order is the same: GUI maps, then the completion, then the signal, so
// that a completion and the observers see the maps already changed.

void PartnerList::ForwardAddGroup(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done)
{
    // done arrives by const reference and is copied into the closure, because the caller's object
    // may be gone when the closure runs.
    auto self = shared_from_this();
    GetGuiInvoker()->Post(
        [self, group, done]
        {
            self->m_gui.groups->AddGroup(group);
            RunPartnerListDone(done);
            // Observers receive what GetGroup returns, not the backend interface that the maps
            // store.
            const PListGroupAddedSignalArgs args(group->GetGroup());
            self->m_groupAdded(args);
        });
}

void PartnerList::ForwardRemoveGroup(const PListGroupID& groupId, Done done)
{
    auto self = shared_from_this();
    GetGuiInvoker()->Post(
        [self, groupId, done = std::move(done)]
        {
            // Looked up before the removal, since the maps can no longer supply the group
            // afterwards and the signal needs it. The local pointer also keeps the element alive
            // until the observers have been called.
            const auto group = self->m_gui.groups->GetGroup(groupId);
            // Takes the group's computers and contacts out of the GUI maps too. No removed signal
            // is fired for them here, so observers must treat m_groupRemoved as covering the whole
            // content.
            RemoveGroupFromMaps(self->m_gui, groupId);
            RunPartnerListDone(done);
            // Tested only after the completion, so that a caller waiting for the removal of an
            // unknown group still gets its answer.
            if (!group)
                return;
            const PListGroupRemovedSignalArgs args(group->GetGroup());
            self->m_groupRemoved(args);
        });
}

void PartnerList::ForwardAddContact(boost::shared_ptr<PListContact> contact, Done done)
{
    auto self = shared_from_this();
    GetGuiInvoker()->Post(
        [self, contact = std::move(contact), done = std::move(done)]
        {
            self->m_gui.contacts->AddContact(contact);
            RunPartnerListDone(done);
            const PListContactAddedSignalArgs args(contact);
            self->m_contactAdded(args);
        });
}

void PartnerList::ForwardRemoveContact(const PListContactID& contactId, Done done)
{
    auto self = shared_from_this();
    GetGuiInvoker()->Post(
        [self, contactId, done = std::move(done)]
        {
            const auto contact = self->m_gui.contacts->GetContact(contactId);
            // The contact's computers leave the maps with it and without signals of their own;
            // observers hear only m_contactRemoved.
            self->m_gui.contactComputers->RemoveContactComputersOfContact(contactId);
            self->m_gui.contacts->RemoveContactByID(contactId);
            RunPartnerListDone(done);
            if (!contact)
                return;
            const PListContactRemovedSignalArgs args(contact->GetContact());
            self->m_contactRemoved(args);
        });
}

void PartnerList::ForwardRemoveComputer(const PListComputerID& computerId, Done done)
{
    auto self = shared_from_this();
    GetGuiInvoker()->Post(
        [self, computerId, done = std::move(done)]
        {
            // As with groups, the element is fetched first so that the signal below can still
            // describe it.
            const auto computer = self->m_gui.computers->GetComputer(computerId);
            self->m_gui.computers->RemoveComputerByID(computerId);
            RunPartnerListDone(done);
            if (!computer)
                return;
            const PListComputerRemovedSignalArgs args(computer->GetComputer());
            self->m_computerRemoved(args);
        });
}

// Has no completion to run, so the closure goes straight from the maps to the signal.
void PartnerList::ForwardRemoveContactComputer(const PListContactComputerID& id)
{
    auto self = shared_from_this();
    GetGuiInvoker()->Post(
        [self, id]
        {
            const auto contactComputer = self->m_gui.contactComputers->GetContactComputer(id);
            self->m_gui.contactComputers->RemoveContactComputerByID(id);
            if (!contactComputer)
                return;
            const PListContactComputerRemovedSignalArgs args(contactComputer->GetContactComputer());
            self->m_contactComputerRemoved(args);
        });
}

// Works on whichever set of maps it is given and fires nothing, which leaves telling observers to
// the caller. The group goes first because the count returned decides about the rest: for group 7,
// a result of 1 goes on to remove the computers and contacts of 7, while 0 ends the call with both
// maps untouched.
void PartnerList::RemoveGroupFromMaps(PartnerListMaps& maps, PListGroupID groupId)
{
    // A group the set does not hold takes nothing with it: computers and
    // contacts that name it stay where they are.
    if (maps.groups->RemoveGroupByID(groupId) == 0)
        return;
    maps.computers->RemoveComputersOfGroup(groupId);
    maps.contacts->RemoveContactsOfGroup(groupId);
}

} // namespace Detail
} // namespace qxpartnerlist

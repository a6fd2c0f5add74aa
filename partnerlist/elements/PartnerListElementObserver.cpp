/*
 * Keeps its own picture of the partner list, with computers and contacts under their group and
 * contact computers under their contact, and passes the list's events on to its clients.
 * Registration is put off until the list is complete; then existing elements run through the same
 * handlers as later events. Those handlers find their place through m_groups, so a group has to be
 * known before its elements. A removal that does not match the kept maps is not passed on. Client
 * slots run inside the handlers and may change the maps, so iterators must not be trusted across a
 * signal.
 */
#include "partnerlist/elements/PartnerListElementObserver.h"

#include <algorithm>

#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListContactComputer.h"
#include "partnerlist/core/IPListGroup.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// The flag of the contact-computer-added records the observer makes itself
// for the contact computers of a contact it registers.
constexpr std::uint32_t kObserverContactComputerFlag = 2;
} // namespace

// Construction just stores the list; the connecting is done by the init call. If the list is
// already complete, the added records for existing elements are raised inside this call, before a
// client can have connected a slot.
boost::shared_ptr<PartnerListElementObserver> PartnerListElementObserver::Create(
    const boost::shared_ptr<IPartnerList>& list)
{
    boost::shared_ptr<PartnerListElementObserver> observer(new PartnerListElementObserver(list));
    observer->InitPartnerListElementObserver();
    return observer;
}

PartnerListElementObserver::PartnerListElementObserver(const boost::shared_ptr<IPartnerList>& list) : m_list(list) {}

// The flag is merely reported by IsDisposed and no handler checks it. What ends the flow of events
// is the disconnecting, which leaves the clients' own connections to the observer in place.
void PartnerListElementObserver::Dispose()
{
    m_disposed = true;
    m_groups.clear();
    m_contactComputers.clear();
    DisconnectFromList();
}

bool PartnerListElementObserver::IsDisposed() const { return m_disposed; }

void PartnerListElementObserver::DisconnectFromList()
{
    // If the list never completed, only the completion connection was made. Disconnecting one that
    // was never made does nothing, so no check is needed.
    for (auto* connection : {&m_onGroupAdded, &m_onGroupRemoved, &m_onComputerAdded, &m_onComputerMoved,
                             &m_onComputerRemoved, &m_onContactAdded, &m_onContactMoved, &m_onContactRemoved,
                             &m_onContactComputerAdded, &m_onContactComputerRemoved, &m_onComplete})
        connection->disconnect();
}

// ---- connect operations -----------------------------------------------------

#define QX_OBSERVER_CONNECT(Operation, Args, member)                                                                   \
    IPartnerListElementObserver::Connection PartnerListElementObserver::Operation(const Slot<Args>& slot)              \
    {                                                                                                                  \
        return member.connect(slot);                                                                                   \
    }

// Each line expands to a method that ties the client's slot to the observer's own signal and not
// to the list, so clients get what the handlers let through.
QX_OBSERVER_CONNECT(RegisterGroupAddedSlot, PListGroupAddedSignalArgs, m_groupAdded)
QX_OBSERVER_CONNECT(RegisterGroupRemovedSlot, PListGroupRemovedSignalArgs, m_groupRemoved)
QX_OBSERVER_CONNECT(RegisterComputerAddedSlot, PListComputerAddedSignalArgs, m_computerAdded)
QX_OBSERVER_CONNECT(RegisterComputerMovedSlot, PListComputerMovedSignalArgs, m_computerMoved)
QX_OBSERVER_CONNECT(RegisterComputerRemovedSlot, PListComputerRemovedSignalArgs, m_computerRemoved)
QX_OBSERVER_CONNECT(RegisterContactAddedSlot, PListContactAddedSignalArgs, m_contactAdded)
QX_OBSERVER_CONNECT(RegisterContactMovedSlot, PListContactMovedSignalArgs, m_contactMoved)
QX_OBSERVER_CONNECT(RegisterContactRemovedSlot, PListContactRemovedSignalArgs, m_contactRemoved)
QX_OBSERVER_CONNECT(RegisterContactComputerAddedSlot, PListContactComputerAddedSignalArgs, m_contactComputerAdded)
QX_OBSERVER_CONNECT(RegisterContactComputerRemovedSlot, PListContactComputerRemovedSignalArgs, m_contactComputerRemoved)
QX_OBSERVER_CONNECT(RegisterServiceCaseAddedSlot, PListServiceCaseAddedSignalArgs, m_serviceCaseAdded)
QX_OBSERVER_CONNECT(RegisterServiceCaseMovedSlot, PListServiceCaseMovedSignalArgs, m_serviceCaseMoved)
QX_OBSERVER_CONNECT(RegisterServiceCaseRemovedSlot, PListServiceCaseRemovedSignalArgs, m_serviceCaseRemoved)
QX_OBSERVER_CONNECT(RegisterContactInvitationAddedSlot, PListContactInvitationAddedArgs, m_invitationAdded)
QX_OBSERVER_CONNECT(RegisterContactInvitationRemovedSlot, PListContactInvitationRemovedArgs, m_invitationRemoved)

#undef QX_OBSERVER_CONNECT

// ---- registration -------------------------------------------------------------

void PartnerListElementObserver::InitPartnerListElementObserver()
{
    const boost::shared_ptr<IPartnerList> list = m_list;
    if (list->IsPartnerListComplete())
    {
        // The order matters. Computers and contacts are filed under an entry of m_groups: with
        // groups registered later, existing computers would not be stored and existing contacts
        // would be dropped altogether.
        HandleGroupRegistration(*list);
        HandleComputerRegistration(*list);
        HandleContactRegistration(*list);
        HandleContactComputerRegistration(*list);
        return;
    }
    // Not cut once it fired: a list that completes again registers afresh.
    // The connection is this observer's, so the plain pointer cannot dangle.
    m_onComplete = list->RegisterPartnerListCompleteSlot([this] { InitPartnerListElementObserver(); });
}

void PartnerListElementObserver::HandleGroupRegistration(IPartnerList& list)
{
    m_onGroupAdded = list.RegisterGroupAddedSlot([this](const PListGroupAddedSignalArgs& a) { HandleGroupAdded(a); });
    m_onGroupRemoved =
        list.RegisterGroupRemovedSlot([this](const PListGroupRemovedSignalArgs& a) { HandleGroupRemoved(a); });
    // Existing groups take the same path as groups added later, so m_groups is filled in one place
    // only.
    for (const auto& group : list.GetAllGroups())
        HandleGroupAdded(PListGroupAddedSignalArgs(group));
}

void PartnerListElementObserver::HandleComputerRegistration(IPartnerList& list)
{
    m_onComputerAdded =
        list.RegisterComputerAddedSlot([this](const PListComputerAddedSignalArgs& a) { HandleComputerAdded(a); });
    m_onComputerMoved =
        list.RegisterComputerMovedSlot([this](const PListComputerMovedSignalArgs& a) { HandleComputerMoved(a); });
    m_onComputerRemoved =
        list.RegisterComputerRemovedSlot([this](const PListComputerRemovedSignalArgs& a) { HandleComputerRemoved(a); });
    for (const auto& computer : list.GetAllComputers())
        HandleComputerAdded(PListComputerAddedSignalArgs(computer));
}

void PartnerListElementObserver::HandleContactRegistration(IPartnerList& list)
{
    m_onContactAdded =
        list.RegisterContactAddedSlot([this](const PListContactAddedSignalArgs& a) { HandleContactAdded(a); });
    m_onContactMoved =
        list.RegisterContactMovedSlot([this](const PListContactMovedSignalArgs& a) { HandleContactMoved(a); });
    m_onContactRemoved =
        list.RegisterContactRemovedSlot([this](const PListContactRemovedSignalArgs& a) { HandleContactRemoved(a); });
    for (const auto& contact : list.GetAllContacts())
        HandleContactAdded(PListContactAddedSignalArgs(contact));
}

void PartnerListElementObserver::HandleContactComputerRegistration(IPartnerList& list)
{
    // Existing contact computers came with their contacts.
    m_onContactComputerAdded = list.RegisterContactComputerAddedSlot(
        [this](const PListContactComputerAddedSignalArgs& a) { HandleContactComputerAdded(a); });
    m_onContactComputerRemoved = list.RegisterContactComputerRemovedSlot(
        [this](const PListContactComputerRemovedSignalArgs& a) { HandleContactComputerRemoved(a); });
}

// ---- handlers -----------------------------------------------------------------

void PartnerListElementObserver::HandleGroupAdded(const PListGroupAddedSignalArgs& args)
{
    // This assigns and does not merely insert: a group id that is already known gets a fresh,
    // empty entry, and the computers and contacts kept under it are forgotten until they are added
    // again. A record without a group is still passed on.
    if (const auto group = args.GetGroup())
        m_groups[group->GetID()] = GroupElements();
    m_groupAdded(args);
}

void PartnerListElementObserver::HandleGroupRemoved(const PListGroupRemovedSignalArgs& args)
{
    const auto group = args.GetGroup();
    if (!group)
        return;
    const PListGroupID id = group->GetID();
    const auto found = m_groups.find(id);
    // An unknown group, or one removed before, changes nothing and raises no signal.
    if (found == m_groups.end())
        return;
    // Copies: a client's slot may change the maps while they are walked.
    const GroupElements elements = found->second;
    // Clients hear of the group first, then of its computers, then of its contacts, each contact
    // after its contact computers. For a group with computer A and contact B that owns contact
    // computer C the order is group, A, C, B.
    m_groupRemoved(args);
    for (const auto& computer : elements.computers)
        m_computerRemoved(PListComputerRemovedSignalArgs(computer.second));
    for (const auto& contact : elements.contacts)
    {
        RemoveContactComputersOfContact(contact.first);
        m_contactRemoved(PListContactRemovedSignalArgs(contact.second));
    }
    // Erased by id because a client's slot may have made the iterator invalid. Until here the
    // group counts as known to handlers that run during the signals.
    m_groups.erase(id);
}

void PartnerListElementObserver::HandleComputerAdded(const PListComputerAddedSignalArgs& args)
{
    for (const auto& computer : args.GetComputers())
    {
        if (!computer)
            continue;
        // A computer is stored only if its group is known, but the record goes out whole. With
        // computers in groups 3 and 8 and only 3 known, clients hear of both, while a later
        // removal of the second finds no entry and stays silent.
        const auto group = m_groups.find(computer->GetGroupID());
        if (group != m_groups.end())
            group->second.computers[computer->GetID()] = computer;
    }
    m_computerAdded(args);
}

void PartnerListElementObserver::HandleComputerMoved(const PListComputerMovedSignalArgs& args)
{
    const auto computer = args.GetComputer();
    // The group ids come from the record because the computer may already carry the new one:
    // PListMoveComputerHandler sets the GUI group id before it builds such a record.
    const auto oldGroup = m_groups.find(args.GetOldGroupID());
    const auto newGroup = m_groups.find(args.GetNewGroupID());
    if (!computer || oldGroup == m_groups.end() || newGroup == m_groups.end())
        return;
    const PListComputerID id = computer->GetID();
    // Erase first, then insert: if old and new group are both 6, the computer stays under 6,
    // whereas the reverse order would lose it. The erase may find nothing; the computer is filed
    // in the new group all the same.
    oldGroup->second.computers.erase(id);
    newGroup->second.computers[id] = computer;
    m_computerMoved(args);
}

void PartnerListElementObserver::HandleComputerRemoved(const PListComputerRemovedSignalArgs& args)
{
    const auto computer = args.GetComputer();
    if (!computer)
        return;
    const auto group = m_groups.find(computer->GetGroupID());
    // The erase doubles as the test for a known computer. A second removal of the same one erases
    // 0 entries and is not passed on.
    if (group == m_groups.end() || group->second.computers.erase(computer->GetID()) == 0)
        return;
    m_computerRemoved(args);
}

void PartnerListElementObserver::HandleContactAdded(const PListContactAddedSignalArgs& args)
{
    const auto contact = args.GetContact();
    if (!contact)
        return;
    const auto group = m_groups.find(contact->GetGroupID());
    // Stricter than for computers: a contact of an unknown group is neither stored nor passed on,
    // and its contact computers are not looked up.
    if (group == m_groups.end())
        return;
    const PListContactID id = contact->GetID();
    // Contact computers are filed and signalled before their contact, so a client's slot must cope
    // with a contact computer whose contact it has not been told about yet.
    for (const auto& contactComputer : m_list->GetContactComputersByContactID(id))
        HandleContactComputerAdded(PListContactComputerAddedSignalArgs(contactComputer, kObserverContactComputerFlag));
    // Looked up again: a client's slot may have changed the group map.
    const auto stillKnown = m_groups.find(contact->GetGroupID());
    if (stillKnown != m_groups.end())
        stillKnown->second.contacts[id] = contact;
    m_contactAdded(args);
}

void PartnerListElementObserver::HandleContactMoved(const PListContactMovedSignalArgs& args)
{
    const auto contact = args.GetContact();
    const auto oldGroup = m_groups.find(args.GetOldGroupID());
    const auto newGroup = m_groups.find(args.GetNewGroupID());
    if (!contact || oldGroup == m_groups.end() || newGroup == m_groups.end())
        return;
    const PListContactID id = contact->GetID();
    // Same order as for computers, so a move within one group keeps the contact. Its contact
    // computers need no change, as they are filed by contact id and not by group.
    oldGroup->second.contacts.erase(id);
    newGroup->second.contacts[id] = contact;
    m_contactMoved(args);
}

void PartnerListElementObserver::HandleContactRemoved(const PListContactRemovedSignalArgs& args)
{
    const auto contact = args.GetContact();
    if (!contact)
        return;
    if (m_groups.find(contact->GetGroupID()) == m_groups.end())
        return;
    const PListContactID id = contact->GetID();
    // Clients hear that the contact computers are gone before the contact is. Their slots may
    // change m_groups, hence the fresh lookup that follows.
    RemoveContactComputersOfContact(id);
    const auto group = m_groups.find(contact->GetGroupID());
    if (group == m_groups.end() || group->second.contacts.erase(id) == 0)
        return;
    m_contactRemoved(args);
}

void PartnerListElementObserver::HandleContactComputerAdded(const PListContactComputerAddedSignalArgs& args)
{
    // The subscript creates the contact's vector with its first contact computer. No group is
    // checked, so the entry can exist before the contact itself is filed.
    if (const auto contactComputer = args.GetContactComputer())
        m_contactComputers[contactComputer->GetContactID()].push_back(contactComputer);
    m_contactComputerAdded(args);
}

void PartnerListElementObserver::HandleContactComputerRemoved(const PListContactComputerRemovedSignalArgs& args)
{
    const auto contactComputer = args.GetContactComputer();
    if (!contactComputer)
        return;
    const auto found = m_contactComputers.find(contactComputer->GetContactID());
    if (found == m_contactComputers.end())
        return;
    auto& kept = found->second;
    const PListContactComputerID id = contactComputer->GetID();
    // Compared by id and not by pointer, so the record may carry another object for the same
    // contact computer.
    const auto at = std::find_if(kept.begin(), kept.end(),
                                 [&id](const boost::shared_ptr<IPListContactComputer>& c) { return c->GetID() == id; });
    if (at == kept.end())
        return;
    // The vector stays, even empty: the contact may get computers again.
    kept.erase(at);
    m_contactComputerRemoved(args);
}

void PartnerListElementObserver::RemoveContactComputersOfContact(const PListContactID& contactId)
{
    const auto found = m_contactComputers.find(contactId);
    if (found == m_contactComputers.end())
        return;
    // A copy, since the slots called in the loop may change the stored vector or remove its entry.
    const auto kept = found->second;
    for (const auto& contactComputer : kept)
        m_contactComputerRemoved(PListContactComputerRemovedSignalArgs(contactComputer));
    // Here the whole entry goes, as the contact itself is leaving. A later removal record for one
    // of these contact computers finds no entry and is dropped.
    m_contactComputers.erase(contactId);
}

} // namespace Detail
} // namespace qxpartnerlist

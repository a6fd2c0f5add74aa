/*
 * Reduces the online states of one contact's computers to a single state and signals when that
 * state changes. The constructor subscribes to the list and takes in the computers it already
 * holds; later additions, removals and changes for this contact end in Recompute, which works from
 * the whole map again. The computers and their subscriptions sit in two maps under the same id,
 * and both must be changed together.
 */
#include "partnerlist/elements/ContactOnlineStateHelper.h"

#include <algorithm>

#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListContactComputer.h"

namespace qxpartnerlist
{

ContactOnlineStateHelper::ContactOnlineStateHelper(const boost::shared_ptr<IPartnerList>& list,
                                                   const PListContactID& contactId)
    : m_contactId(contactId)
{
    // m_state keeps its initial Offline here, which differs from the NoComputers that a list
    // holding no computer of this contact leads to.
    if (!list)
        return;
    m_contact = list->GetContactByID(contactId);
    // The connections are cut before this helper goes (scoped members), so
    // the plain pointer never outlives it.
    m_added = list->RegisterContactComputerAddedSlot([this](const PListContactComputerAddedSignalArgs& args)
                                                     { OnContactComputerAdded(args); });
    m_removed = list->RegisterContactComputerRemovedSlot([this](const PListContactComputerRemovedSignalArgs& args)
                                                         { OnContactComputerRemoved(args); });
    for (const auto& contactComputer : list->GetContactComputersByContactID(contactId))
        if (contactComputer)
            Follow(contactComputer);
    // Nobody can be connected yet: the owner reads the value with GetState.
    Recompute(kOwnReason);
}

boost::signals2::connection ContactOnlineStateHelper::RegisterStateChangedSlot(
    const StateChangedSignal::slot_type& slot)
{
    return m_changed.connect(slot);
}

ContactOnlineState ContactOnlineStateHelper::GetState() const { return m_state; }

bool ContactOnlineStateHelper::IsOnline() const { return IsContactOnline(GetState()); }

void ContactOnlineStateHelper::OnContactComputerAdded(const PListContactComputerAddedSignalArgs& args)
{
    const auto contactComputer = args.GetContactComputer();
    if (!contactComputer || contactComputer->GetContactID() != m_contactId)
        return;
    Follow(contactComputer);
    Recompute(args.GetFlag());
}

void ContactOnlineStateHelper::OnContactComputerRemoved(const PListContactComputerRemovedSignalArgs& args)
{
    const auto contactComputer = args.GetContactComputer();
    if (!contactComputer || contactComputer->GetContactID() != m_contactId)
        return;
    const PListContactComputerID id = contactComputer->GetID();
    m_contactComputers.erase(id);
    // Erasing the scoped connection cuts it, so a removed computer can no longer set off
    // Recompute. Once the last one goes, the map is empty and the state becomes NoComputers.
    m_subscriptions.erase(id);
    Recompute(kOwnReason);
}

void ContactOnlineStateHelper::Follow(const boost::shared_ptr<IPListContactComputer>& contactComputer)
{
    const PListContactComputerID id = contactComputer->GetID();
    m_contactComputers[id] = contactComputer;
    // Assigning cuts the subscription held under that id before.
    m_subscriptions[id] = contactComputer->RegisterContactComputerChangedSlot(
        [this](const boost::shared_ptr<IPListContactComputer>&) { Recompute(kOwnReason); });
}

void ContactOnlineStateHelper::Recompute(std::uint32_t reason)
{
    ContactOnlineState state = ContactOnlineState::NoComputers;
    if (!m_contactComputers.empty())
    {
        // Signed: a state that wrapped below zero counts as offline, not as
        // the best state there is.
        std::int32_t best = 4;
        // The lowest number wins: states 3 and 2 take best from 4 to 3 to 2 and give OnlineState2,
        // while a lone 7 leaves it at 4 and gives Offline. The loop ends early at 1.
        for (const auto& entry : m_contactComputers)
        {
            best = std::min(best, static_cast<std::int32_t>(entry.second->GetOnlineState()));
            if (best == 1)
                break;
        }
        switch (best)
        {
        case 1:
            state = ContactOnlineState::OnlineState1;
            break;
        case 2:
            state = ContactOnlineState::OnlineState2;
            break;
        case 3:
            state = ContactOnlineState::OnlineState3;
            break;
        default:
            state = ContactOnlineState::Offline;
            break;
        }
    }
    // A new reason alone raises no signal: a second computer in state 2 beside one already in
    // state 2 changes nothing for the slots.
    if (state == m_state)
        return;
    // Stored before the signal, so a slot that calls GetState reads the new value.
    m_state = state;
    m_changed(ContactOnlineStateChangeArgs(state, m_contact, static_cast<int>(reason)));
}

} // namespace qxpartnerlist

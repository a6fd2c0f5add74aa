/*
 * Turns the partner list's add, remove and change notifications into online-state reports keyed by
 * id. StartTracking first connects to the list's element signals, then feeds the elements already
 * present through the same AddContact and AddComputers calls that later additions use. A table
 * entry owns its subscription, so erasing the entry also silences its element. The change handlers
 * compare the fresh state with the one in the table, store it, and only then raise the outgoing
 * signal. InitOnlineStateHelper has to be called after Create, since the constructor connects
 * nothing.
 */
#include "partnerlist/elements/OnlineStateHelper.h"

#include <cassert>

#include <boost/make_shared.hpp>

#include "partnerlist/core/IPListContact.h"
#include "partnerlist/elements/ContactOnlineStateHelper.h"

namespace qxpartnerlist
{
namespace Detail
{

boost::shared_ptr<OnlineStateHelper> OnlineStateHelper::Create(const boost::shared_ptr<IPartnerList>& list)
{
    // boost::make_shared cannot reach the private constructor, hence the plain new.
    return boost::shared_ptr<OnlineStateHelper>(new OnlineStateHelper(list));
}

OnlineStateHelper::OnlineStateHelper(const boost::shared_ptr<IPartnerList>& list) : m_list(list)
{
    assert(m_list && "the online state helper follows one partner list");
}

OnlineStateHelper::~OnlineStateHelper()
{
    // The element subscriptions go before the list they lead into.
    DropElements();
}

void OnlineStateHelper::InitOnlineStateHelper()
{
    // Every handler and connection below calls through the plain pointer;
    // they are all owned by this helper or its table entries and cut before
    // it goes.
    m_computerHandler = [this](const boost::shared_ptr<IPListComputer>& computer, boost::logic::tribool flag)
    { OnComputerChanged(computer, flag); };
    m_contactHandler = [this](const PListContactID& id, const ContactOnlineStateChangeArgs& args)
    { OnContactStateChanged(id, args); };
    m_serviceCaseHandler = [this](const PListServiceCaseModifiedSignalArgs& args) { OnServiceCaseChanged(args); };
    // The handlers above must be in place by now, because StartTracking hands m_computerHandler to
    // each computer and copies m_contactHandler into each contact's slot.
    if (m_list->IsPartnerListComplete())
    {
        StartTracking();
        return;
    }
    // Kept after it fired: a list that completes again is tracked afresh.
    m_complete = m_list->RegisterPartnerListCompleteSlot([this] { StartTracking(); });
}

void OnlineStateHelper::Dispose()
{
    m_disposed = true;
    DropElements();
}

bool OnlineStateHelper::IsDisposed() const { return m_disposed; }

// Cuts the list signals before emptying the tables, so that no notification can add an entry
// behind the clearing. Destroying the entries destroys their scoped connections, which ends the
// subscriptions to the computers and contacts.
void OnlineStateHelper::DropElements()
{
    m_contactAdded.disconnect();
    m_contactRemoved.disconnect();
    m_computerAdded.disconnect();
    m_computerRemoved.disconnect();
    m_computers.clear();
    m_contacts.clear();
    m_serviceCases.clear();
}

boost::signals2::connection OnlineStateHelper::RegisterComputerOnlineChangedSlot(
    const ComputerOnlineSignal::slot_type& slot)
{
    return m_computerOnlineChanged.connect(slot);
}

boost::signals2::connection OnlineStateHelper::RegisterContactOnlineChangedSlot(
    const ContactOnlineSignal::slot_type& slot)
{
    return m_contactOnlineChanged.connect(slot);
}

boost::signals2::connection OnlineStateHelper::RegisterContactOnlineStateChangedSlot(
    const ContactStateSignal::slot_type& slot)
{
    return m_contactStateChanged.connect(slot);
}

boost::signals2::connection OnlineStateHelper::RegisterServiceCaseOnlineChangedSlot(
    const ServiceCaseOnlineSignal::slot_type& slot)
{
    return m_serviceCaseOnlineChanged.connect(slot);
}

// Answers from the states stored in the table without asking the computers again, so the result
// agrees with what the change signal has reported so far.
std::list<PListComputerID> OnlineStateHelper::GetComputersByOnlineState(bool online) const
{
    std::list<PListComputerID> ids;
    for (const auto& entry : m_computers)
        if (entry.second.online == online)
            ids.push_back(entry.first);
    return ids;
}

// IsContactOnline folds a contact's state into yes or no, so contacts in different states can land
// in the same list.
std::list<PListContactID> OnlineStateHelper::GetContactsByOnlineState(bool online) const
{
    std::list<PListContactID> ids;
    for (const auto& entry : m_contacts)
        if (IsContactOnline(entry.second.state) == online)
            ids.push_back(entry.first);
    return ids;
}

std::list<PListServiceCaseID> OnlineStateHelper::GetServiceCasesByOnlineState(bool online) const
{
    std::list<PListServiceCaseID> ids;
    for (const auto& entry : m_serviceCases)
        if (entry.second.online == online)
            ids.push_back(entry.first);
    return ids;
}

void OnlineStateHelper::StartTracking()
{
    // Connecting comes before the scan, so an element added while the scan runs is not lost. One
    // that is met twice is dealt with in AddContact and AddComputers.
    ConnectToPartnerListEvents(*m_list);
    AddExistingElements();
}

void OnlineStateHelper::ConnectToPartnerListEvents(IPartnerList& list)
{
    // Assigning cuts the connection held before, so a second completion
    // never doubles the notifications.
    m_contactAdded = list.RegisterContactAddedSlot([this](const PListContactAddedSignalArgs& args)
                                                   { AddContact(args.GetContact()); });
    m_contactRemoved = list.RegisterContactRemovedSlot(
        [this](const PListContactRemovedSignalArgs& args)
        {
            // Erasing the entry also cuts its subscription. No offline report goes out for a
            // contact that leaves the list.
            if (const auto contact = args.GetContact())
                m_contacts.erase(contact->GetID());
        });
    m_computerAdded = list.RegisterComputerAddedSlot([this](const PListComputerAddedSignalArgs& args)
                                                     { AddComputers(args.GetComputers()); });
    m_computerRemoved = list.RegisterComputerRemovedSlot(
        [this](const PListComputerRemovedSignalArgs& args)
        {
            if (const auto computer = args.GetComputer())
                m_computers.erase(computer->GetID());
        });
}

void OnlineStateHelper::AddExistingElements()
{
    for (const auto& contact : m_list->GetAllContacts())
        AddContact(contact);
    AddComputers(m_list->GetAllComputers());
}

void OnlineStateHelper::AddComputers(const IPartnerList::Computers& computers)
{
    for (const auto& computer : computers)
    {
        if (!computer)
            continue;
        // Read before subscribing: a change raised in between is then seen
        // as a change.
        const bool online = computer->IsOnline();
        boost::signals2::scoped_connection subscription(computer->RegisterComputerChangedSlot(m_computerHandler));
        const PListComputerID id = computer->GetID();
        if (m_computers.count(id) != 0)
            continue; // the entry there stays; the new subscription is cut here
        ComputerEntry& entry = m_computers[id];
        // release() hands the connection over still connected; without it the local
        // scoped_connection would cut it at the end of this pass.
        entry.subscription = subscription.release();
        entry.online = online;
    }
}

void OnlineStateHelper::AddContact(const boost::shared_ptr<IPListContact>& contact)
{
    if (!contact)
        return;
    const PListContactID id = contact->GetID();
    auto helper = boost::make_shared<ContactOnlineStateHelper>(m_list, id);
    const ContactOnlineState state = helper->GetState();
    // The slot carries its own copy of the handler and of the id, so it needs neither the contact
    // object nor the table entry.
    const ContactHandler handler = m_contactHandler;
    boost::signals2::connection subscription = helper->RegisterStateChangedSlot(
        [handler, id](const ContactOnlineStateChangeArgs& args) { handler(id, args); });
    // A contact delivered again starts over with a fresh helper and state.
    ContactEntry& entry = m_contacts[id];
    // Assigning to the scoped connection cuts the link to the previous helper before the next line
    // lets that helper go.
    entry.subscription = subscription;
    entry.helper = std::move(helper);
    entry.state = state;
}

void OnlineStateHelper::OnComputerChanged(const boost::shared_ptr<IPListComputer>& computer, boost::logic::tribool flag)
{
    if (!computer)
        return;
    const PListComputerID id = computer->GetID();
    const auto found = m_computers.find(id);
    if (found == m_computers.end())
        return;
    const bool online = computer->IsOnline();
    // The computer's signal is raised for other changes too. A new alias, for example, arrives
    // here with the online state unchanged and ends at this comparison.
    if (online == found->second.online)
        return;
    // Stored before the signal goes out, so a slot that calls GetComputersByOnlineState finds the
    // new state, and a nested notification stops at the comparison above.
    found->second.online = online;
    // Comparing a tribool gives a tribool; the cast is true only for a definite true, so false and
    // indeterminate both go out as false.
    m_computerOnlineChanged(id, online, static_cast<bool>(flag == true));
}

void OnlineStateHelper::OnContactStateChanged(const PListContactID& id, const ContactOnlineStateChangeArgs& args)
{
    const auto found = m_contacts.find(id);
    if (found == m_contacts.end())
        return;
    // The helper's value, not the record's: the record may be older than a
    // change raised from within another slot.
    const ContactOnlineState state = found->second.helper->GetState();
    const ContactOnlineState old = found->second.state;
    if (state == old)
        return;
    // From here on only the local copies are used, because a slot may remove the contact and its
    // entry with it.
    found->second.state = state;
    // A move between two states that are both online raises only m_contactStateChanged. A move
    // from offline to online raises m_contactOnlineChanged first, then m_contactStateChanged.
    if (IsContactOnline(state) != IsContactOnline(old))
        m_contactOnlineChanged(id, IsContactOnline(state), args.GetFlag());
    m_contactStateChanged(id, state);
}

void OnlineStateHelper::OnServiceCaseChanged(const PListServiceCaseModifiedSignalArgs& args)
{
    const auto serviceCase = args.GetServiceCase();
    if (!serviceCase)
        return;
    const PListServiceCaseID id = serviceCase->GetID();
    const auto found = m_serviceCases.find(id);
    if (found == m_serviceCases.end())
        return;
    const bool online = serviceCase->IsOnline();
    if (online == found->second.online)
        return;
    found->second.online = online;
    m_serviceCaseOnlineChanged(id, online);
}

} // namespace Detail
} // namespace qxpartnerlist

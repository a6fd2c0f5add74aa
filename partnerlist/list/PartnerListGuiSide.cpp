/*
 * Applies list changes to the GUI's maps and tells the observers about them. The forwarding and
 * adding methods wrap a change in a closure and give it to Post or PostChecked, which queue it on
 * the GUI invoker; the two moved methods work directly in the caller's context. Removals look the
 * element up first, because the removed signal is built from it. Completion takes a separate path,
 * where an atomic flag lets one closure send the signal and turns later requests into statistics
 * calls.
 */
#include "partnerlist/list/PartnerListGuiSide.h"

#include <utility>

#include <boost/weak_ptr.hpp>

#include "foundation/logging/Log.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListContact.h"
#include "partnerlist/elements/PListContactComputer.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
// Completions are optional: calling an empty std::function would throw bad_function_call, so an
// empty one is skipped.
void RunGuiSideDone(const PartnerListGuiSide::Done& done)
{
    if (done)
        done();
}
} // namespace

PartnerListGuiSide::PartnerListGuiSide(boost::shared_ptr<Dependency::PListDependency> dependency,
                                       StatisticsPtr statistics)
    : m_dependency(std::move(dependency)), m_statistics(std::move(statistics)), m_maps(PartnerListMaps::CreateGui())
{
}

boost::signals2::connection PartnerListGuiSide::ConnectComplete(const IPartnerList::CompleteSignal::slot_type& slot)
{
    return m_completeSignal.connect(slot, boost::signals2::at_back);
}

void PartnerListGuiSide::ForwardAddGroup(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done)
{
    auto self = shared_from_this();
    // The captured shared pointer keeps this part alive until the closure has run; a raw this
    // could dangle by then.
    Post(
        [self, group, done]
        {
            self->m_maps.groups->AddGroup(group);
            RunGuiSideDone(done);
            self->Emit(PListGroupAddedSignalArgs(group->GetGroup()));
        });
}

void PartnerListGuiSide::ForwardRemoveGroup(PListGroupID groupId, Done done)
{
    auto self = shared_from_this();
    Post(
        [self, groupId, done = std::move(done)]
        {
            // Fetched before the maps drop it, since a later lookup would find nothing to build
            // the signal from. For an unknown id the completion still runs, but no signal is sent.
            const auto group = self->m_maps.groups->GetGroup(groupId);
            self->m_maps.RemoveGroupFromMaps(groupId);
            RunGuiSideDone(done);
            if (!group)
                return;
            self->Emit(PListGroupRemovedSignalArgs(group->GetGroup()));
        });
}

void PartnerListGuiSide::ForwardAddContact(boost::shared_ptr<PListContact> contact, Done done)
{
    auto self = shared_from_this();
    Post(
        [self, contact = std::move(contact), done = std::move(done)]
        {
            self->m_maps.contacts->AddContact(contact);
            RunGuiSideDone(done);
            self->Emit(PListContactAddedSignalArgs(contact));
        });
}

void PartnerListGuiSide::ForwardRemoveContact(PListContactID contactId, Done done)
{
    auto self = shared_from_this();
    Post(
        [self, contactId, done = std::move(done)]
        {
            const auto contact = self->m_maps.contacts->GetContact(contactId);
            // The contact's computers leave the maps before the contact, so the completion and the
            // observers find neither. No removed signal is sent here for the computers themselves.
            self->m_maps.contactComputers->RemoveContactComputersOfContact(contactId);
            self->m_maps.contacts->RemoveContactByID(contactId);
            RunGuiSideDone(done);
            if (!contact)
                return;
            self->Emit(PListContactRemovedSignalArgs(contact->GetContact()));
        });
}

void PartnerListGuiSide::ForwardRemoveComputer(PListComputerID computerId, Done done)
{
    auto self = shared_from_this();
    Post(
        [self, computerId, done = std::move(done)]
        {
            const auto computer = self->m_maps.computers->GetComputer(computerId);
            self->m_maps.computers->RemoveComputerByID(computerId);
            RunGuiSideDone(done);
            if (!computer)
                return;
            self->Emit(PListComputerRemovedSignalArgs(computer->GetComputer()));
        });
}

void PartnerListGuiSide::ForwardRemoveContactComputer(const PListContactComputerID& id)
{
    auto self = shared_from_this();
    Post(
        [self, id]
        {
            const auto contactComputer = self->m_maps.contactComputers->GetContactComputer(id);
            self->m_maps.contactComputers->RemoveContactComputerByID(id);
            if (!contactComputer)
                return;
            self->Emit(PListContactComputerRemovedSignalArgs(contactComputer->GetContactComputer()));
        });
}

void PartnerListGuiSide::AddComputers(std::vector<boost::shared_ptr<PListComputer>> computers)
{
    auto self = shared_from_this();
    PostChecked(
        [self, computers = std::move(computers)]
        {
            // The arguments collect the batch while the map fills: three computers mean three
            // AddComputer calls and one signal after the last of them.
            PListComputerAddedSignalArgs args;
            for (const auto& computer : computers)
            {
                self->m_maps.computers->AddComputer(computer);
                args.Add(computer);
            }
            self->Emit(args);
        });
}

void PartnerListGuiSide::AddComputer(const boost::shared_ptr<PListComputer>& computer, const Done& done)
{
    auto self = shared_from_this();
    PostChecked(
        [self, computer, done]
        {
            self->m_maps.computers->AddComputer(computer);
            RunGuiSideDone(done);
            self->Emit(PListComputerAddedSignalArgs(computer));
        });
}

void PartnerListGuiSide::AddContactComputer(const boost::shared_ptr<PListContactComputer>& computer, std::uint32_t flag)
{
    auto self = shared_from_this();
    PostChecked(
        [self, computer, flag]
        {
            self->m_maps.contactComputers->AddContactComputer(computer);
            self->Emit(PListContactComputerAddedSignalArgs(computer, flag));
        });
}

void PartnerListGuiSide::AddContactWithComputers(
    const boost::shared_ptr<PListContact>& contact,
    const std::vector<boost::shared_ptr<PListContactComputer>>& computers,
    const std::function<void(const boost::shared_ptr<PListContact>&)>& added)
{
    auto self = shared_from_this();
    PostChecked(
        [self, contact, computers, added]
        {
            self->m_maps.contacts->AddContact(contact);
            // The computers are in the maps before added runs. Observers get the contact signal
            // alone, with none for the computers, and can find those in the maps.
            for (const auto& computer : computers)
                self->m_maps.contactComputers->AddContactComputer(computer);
            if (added)
                added(contact);
            self->Emit(PListContactAddedSignalArgs(contact));
        });
}

void PartnerListGuiSide::ComputerMoved(const boost::shared_ptr<IPListComputerBackend>& computer,
                                       const PListComputerMovedSignalArgs& moved, const Done& confirmed)
{
    // Not posted: the GUI maps change at once, so the call must already come from the GUI invoker.
    m_maps.computers->UpdateComputerGroup(computer);
    RunGuiSideDone(confirmed);
    Emit(moved);
}

void PartnerListGuiSide::ContactMoved(const boost::shared_ptr<IPListContactBackend>& contact,
                                      const PListContactMovedSignalArgs& moved, const Done& confirmed)
{
    m_maps.contacts->UpdateContactGroup(contact);
    RunGuiSideDone(confirmed);
    Emit(moved);
}

void PartnerListGuiSide::RequestPartnerListComplete()
{
    // A false here is not final, since a closure already posted may still set the flag. That is
    // why the closure tests it again.
    if (m_complete)
    {
        if (m_statistics)
            m_statistics->PartnerListDisplayed(false);
        return;
    }

    // Only while the list lives: a list that is gone is complete for nobody.
    const boost::weak_ptr<PartnerListGuiSide> weak = shared_from_this();
    const boost::weak_ptr<const void> owner = m_owner;
    // Tells two empty owners apart: without a SetOwner call the closure goes on, but with an owner
    // set, an empty lock means the list is gone and the closure stops.
    const bool owned = m_owned;
    PostChecked(
        [weak, owner, owned]()
        {
            const auto self = weak.lock();
            const auto list = owner.lock();
            if (!self || (owned && !list))
                return;
            // A second load may have posted before the first closure ran:
            // the list is complete once per list, never again.
            if (self->m_complete.exchange(true))
            {
                if (self->m_statistics)
                    self->m_statistics->PartnerListDisplayed(false);
                return;
            }
            self->m_completeSignal();
            if (self->m_statistics)
                self->m_statistics->PartnerListDisplayed(true);
        },
        false);
}

void PartnerListGuiSide::Post(std::function<void()> closure) const
{
    // The owner is locked at posting time, and the wrapper carries it along with the closure. If
    // no owner is set, or it is already gone, the pointer is empty and the closure still runs.
    m_dependency->GetGuiInvoker()->Post([owner = m_owner.lock(), closure = std::move(closure)] { closure(); });
}

void PartnerListGuiSide::PostChecked(std::function<void()> closure, bool holdOwner) const
{
    const auto invoker = m_dependency->GetGuiInvoker();
    if (!invoker)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PartnerListGuiSide::PostChecked: no GUI invoker");
        return;
    }
    // Used by RequestPartnerListComplete: the wrapper below would hold the list and so defeat the
    // closure's own test of whether the list still lives.
    if (!holdOwner)
    {
        invoker->Post(std::move(closure));
        return;
    }
    invoker->Post([owner = m_owner.lock(), closure = std::move(closure)] { closure(); });
}

} // namespace Detail
} // namespace qxpartnerlist

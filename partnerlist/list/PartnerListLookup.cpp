/*
 * Answers queries about the partner list from the GUI side's maps and hands out public views
 * instead of the map entries themselves. Queries for several elements go through
 * LookupPublicViews, which drops empty entries; queries for one element return null when the id is
 * unknown. The two shared-data methods check the GUI side first and then build an editor whose
 * hooks call the backend side. Those hooks hold the backend side weakly, so an open editor does
 * not prolong its life.
 */
#include <cstdint>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "partnerlist/commands/PListContactSharedData.h"
#include "partnerlist/commands/PListGroupSharedData.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputer.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/list/PartnerList.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "partnerlist/list/PartnerListGuiSide.h"

namespace qxpartnerlist
{
namespace Detail
{
namespace
{

// The public views of map entries, in the map's order; an empty entry is
// left out rather than handed to the front end as an empty pointer.
template <typename Public, typename Entries, typename ToPublic>
std::vector<boost::shared_ptr<Public>> LookupPublicViews(const Entries& entries, ToPublic toPublic)
{
    // The reserved size is an upper bound: skipped entries make the result shorter, so its size
    // can differ from that of the map's answer.
    std::vector<boost::shared_ptr<Public>> result;
    result.reserve(entries.size());
    for (const auto& entry : entries)
    {
        if (!entry)
            continue;
        // toPublic is called only with a non-empty entry, which is why the lambdas below
        // dereference their argument without a test. The view it returns may be empty too and is
        // tested separately.
        if (auto view = toPublic(entry))
            result.push_back(std::move(view));
    }
    return result;
}

// This and the next three helpers differ only in the accessor that turns an entry into its public
// view.
IPartnerList::Groups LookupGroups(const IGroupMaps::Groups& groups)
{
    return LookupPublicViews<IPListGroup>(groups, [](const auto& group) { return group->GetGroup(); });
}

IPartnerList::Contacts LookupContacts(const IContactMaps::Contacts& contacts)
{
    return LookupPublicViews<IPListContact>(contacts, [](const auto& contact) { return contact->GetContact(); });
}

IPartnerList::Computers LookupComputers(const IComputerMaps::Computers& computers)
{
    return LookupPublicViews<IPListComputer>(computers, [](const auto& computer) { return computer->GetComputer(); });
}

IPartnerList::ContactComputers LookupContactComputers(const IContactComputerMaps::ContactComputers& computers)
{
    return LookupPublicViews<IPListContactComputer>(computers, [](const auto& computer)
                                                    { return computer->GetContactComputer(); });
}

} // namespace

// As with the other list queries, no match gives an empty vector, not an error.
IPartnerList::Groups PartnerList::GetAllGroups() const { return LookupGroups(m_gui->Maps().groups->GetAllGroups()); }

IPartnerList::Contacts PartnerList::GetAllContacts() const
{
    return LookupContacts(m_gui->Maps().contacts->GetAllContacts());
}

IPartnerList::Contacts PartnerList::GetContactsByAccountID(PListAccountID accountId) const
{
    return LookupContacts(m_gui->Maps().contacts->GetContactsByAccountID(accountId));
}

IPartnerList::Contacts PartnerList::GetContactsByGroupID(PListGroupID groupId) const
{
    return LookupContacts(m_gui->Maps().contacts->GetContactsByGroupID(groupId));
}

IPartnerList::Computers PartnerList::GetAllComputers() const
{
    return LookupComputers(m_gui->Maps().computers->GetAllComputers());
}

IPartnerList::Computers PartnerList::GetComputersByMarrockID(const PListMarrockID& marrockId) const
{
    return LookupComputers(m_gui->Maps().computers->GetComputersByMarrockID(marrockId));
}

IPartnerList::Computers PartnerList::GetComputersByGroupID(PListGroupID groupId) const
{
    return LookupComputers(m_gui->Maps().computers->GetComputersByGroupID(groupId));
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByContactID(const PListContactID& contactId) const
{
    return LookupContactComputers(m_gui->Maps().contactComputers->GetContactComputersByContactID(contactId));
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByNumber(std::uint32_t number) const
{
    return LookupContactComputers(m_gui->Maps().contactComputers->GetContactComputersByNumber(number));
}

// Null has two possible causes: the map has no such entry, or the entry has no public view.
// Callers cannot tell them apart. The other lookups by a single id work the same way.
boost::shared_ptr<IPListContactComputer> PartnerList::GetContactComputerByID(const PListContactComputerID& id) const
{
    const auto computer = m_gui->Maps().contactComputers->GetContactComputer(id);
    return computer ? computer->GetContactComputer() : nullptr;
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByMarrockID(const PListMarrockID& marrockId) const
{
    return LookupContactComputers(m_gui->Maps().contactComputers->GetContactComputersByMarrockID(marrockId));
}

boost::shared_ptr<IPListContact> PartnerList::GetContactByID(PListContactID id) const
{
    const auto contact = m_gui->Maps().contacts->GetContact(id);
    return contact ? contact->GetContact() : nullptr;
}

IPartnerList::Contacts PartnerList::GetContactsByMarrockID(const PListMarrockID& marrockId) const
{
    // One entry per matching computer: a contact with two computers of the
    // same machine is listed twice, as the callers count computers.
    Contacts result;
    // Goes from machine to contact by way of the contact computers, in their order. Three matches
    // that belong to contacts 7, 7 and 8 give 7, 7, 8.
    for (const auto& computer : m_gui->Maps().contactComputers->GetContactComputersByMarrockID(marrockId))
    {
        if (!computer)
            continue;
        // A computer whose contact is not in the GUI side's map adds nothing, so the result can be
        // shorter than the list of matches.
        if (auto contact = GetContactByID(computer->GetGuiData().GetContactID()))
            result.push_back(std::move(contact));
    }
    return result;
}

boost::shared_ptr<IPListComputer> PartnerList::GetComputerByID(PListComputerID id) const
{
    const auto computer = m_gui->Maps().computers->GetComputer(id);
    return computer ? computer->GetComputer() : nullptr;
}

boost::shared_ptr<IPListGroup> PartnerList::GetGroupByID(PListGroupID id) const
{
    const auto group = m_gui->Maps().groups->GetGroup(id);
    return group ? group->GetGroup() : nullptr;
}

// Returns null for a group the GUI side does not know, so an editor is made only for a listed
// group. The group itself is not kept; the editor and its hooks work with the id.
boost::shared_ptr<IPListSharedDataGroup> PartnerList::GetSharedDataGroup(PListGroupID groupId)
{
    const auto group = GetGroupByID(groupId);
    if (!group)
        return nullptr;
    // The editor may outlive the list: its hooks then do nothing.
    const boost::weak_ptr<PartnerListBackendSide> weakBackend = m_backend;
    // The group is fixed when the editor is made, while the account comes with each call. lock()
    // yields a strong pointer that keeps the backend side alive until the call returns.
    PListGroupSharedData::Hook added = [weakBackend, groupId](const PListAccountID& account)
    {
        if (const auto backend = weakBackend.lock())
            backend->AddManagerToGroupDevices(groupId, account);
    };
    // The account is ignored here: a removal resyncs the devices of the whole group instead of
    // undoing the change for one account.
    PListGroupSharedData::Hook removed = [weakBackend, groupId](const PListAccountID&)
    {
        if (const auto backend = weakBackend.lock())
            backend->ResyncGroupDevices(groupId);
    };
    // The flag is negated: the editor receives true for a group that is not the user's own.
    return boost::make_shared<PListGroupSharedData>(groupId, m_dependency, !group->IsOwnGroup(), std::move(added),
                                                    std::move(removed));
}

// The counterpart of GetSharedDataGroup: the account is fixed and the group comes with each call.
boost::shared_ptr<IPListSharedDataContact> PartnerList::GetSharedDataContact(PListAccountID accountId)
{
    // One contact with a public view is enough. An account known only through entries without a
    // view counts as unknown and gives null.
    if (GetContactsByAccountID(accountId).empty())
        return nullptr;
    const boost::weak_ptr<PartnerListBackendSide> weakBackend = m_backend;
    PListContactSharedData::Hook added = [weakBackend, accountId](const PListGroupID& group)
    {
        if (const auto backend = weakBackend.lock())
            backend->AddManagerToGroupDevices(group, accountId);
    };
    // Needs no account, as the resync covers the whole group; only the weak pointer is captured.
    PListContactSharedData::Hook removed = [weakBackend](const PListGroupID& group)
    {
        if (const auto backend = weakBackend.lock())
            backend->ResyncGroupDevices(group);
    };
    return boost::make_shared<PListContactSharedData>(accountId, m_dependency, std::move(added), std::move(removed));
}

} // namespace Detail
} // namespace qxpartnerlist

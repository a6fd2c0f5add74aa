#include <cstdint>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/ChangeGroupExpandedFlagCommand.h"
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
    std::vector<boost::shared_ptr<Public>> result;
    result.reserve(entries.size());
    for (const auto& entry : entries)
    {
        if (!entry)
            continue;
        if (auto view = toPublic(entry))
            result.push_back(std::move(view));
    }
    return result;
}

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

// The managed-device operations of a group exist only where the product
// manages devices; elsewhere the request is logged and dropped.
bool LookupDeviceManagerOffered()
{
    if (qxversion::IsFlavour1_5_6_16_23_24_29())
        return true;
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelCritical)
        qxhelper::LogMessage(L"PListComputer::AddManagerToDevice: feature DeviceManager not available",
                             qxhelper::LogLevelCritical);
    return false;
}

// The backend computers of a group that are managed devices (state 3).
std::vector<boost::shared_ptr<IPListComputerBackend>> LookupManagedComputersOfGroup(const IComputerMaps& computers,
                                                                                    PListGroupID groupId)
{
    std::vector<boost::shared_ptr<IPListComputerBackend>> result;
    for (const auto& computer : computers.GetAllComputers())
    {
        if (!computer)
            continue;
        const PListComputerData& data = computer->GetBackendData();
        if (data.GetGroupID().GetValue() == groupId.GetValue() && data.GetManagedDeviceState() == 3)
            result.push_back(computer);
    }
    return result;
}

} // namespace

IPartnerList::Groups PartnerList::GetAllGroups() const { return LookupGroups(m_gui.groups->GetAllGroups()); }

IPartnerList::Contacts PartnerList::GetAllContacts() const { return LookupContacts(m_gui.contacts->GetAllContacts()); }

IPartnerList::Contacts PartnerList::GetContactsByAccountID(PListAccountID accountId) const
{
    return LookupContacts(m_gui.contacts->GetContactsByAccountID(accountId));
}

IPartnerList::Contacts PartnerList::GetContactsByGroupID(PListGroupID groupId) const
{
    return LookupContacts(m_gui.contacts->GetContactsByGroupID(groupId));
}

IPartnerList::Computers PartnerList::GetAllComputers() const
{
    return LookupComputers(m_gui.computers->GetAllComputers());
}

IPartnerList::Computers PartnerList::GetComputersByMarrockID(const PListMarrockID& marrockId) const
{
    return LookupComputers(m_gui.computers->GetComputersByMarrockID(marrockId));
}

IPartnerList::Computers PartnerList::GetComputersByGroupID(PListGroupID groupId) const
{
    return LookupComputers(m_gui.computers->GetComputersByGroupID(groupId));
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByContactID(const PListContactID& contactId) const
{
    return LookupContactComputers(m_gui.contactComputers->GetContactComputersByContactID(contactId));
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByNumber(std::uint32_t number) const
{
    return LookupContactComputers(m_gui.contactComputers->GetContactComputersByNumber(number));
}

boost::shared_ptr<IPListContactComputer> PartnerList::GetContactComputerByID(const PListContactComputerID& id) const
{
    const auto computer = m_gui.contactComputers->GetContactComputer(id);
    return computer ? computer->GetContactComputer() : nullptr;
}

IPartnerList::ContactComputers PartnerList::GetContactComputersByMarrockID(const PListMarrockID& marrockId) const
{
    return LookupContactComputers(m_gui.contactComputers->GetContactComputersByMarrockID(marrockId));
}

boost::shared_ptr<IPListContact> PartnerList::GetContactByID(PListContactID id) const
{
    const auto contact = m_gui.contacts->GetContact(id);
    return contact ? contact->GetContact() : nullptr;
}

IPartnerList::Contacts PartnerList::GetContactsByMarrockID(const PListMarrockID& marrockId) const
{
    // One entry per matching computer: a contact with two computers of the
    // same machine is listed twice, as the callers count computers.
    Contacts result;
    for (const auto& computer : m_gui.contactComputers->GetContactComputersByMarrockID(marrockId))
    {
        if (!computer)
            continue;
        if (auto contact = GetContactByID(computer->GetGuiData().GetContactID()))
            result.push_back(std::move(contact));
    }
    return result;
}

boost::shared_ptr<IPListComputer> PartnerList::GetComputerByID(PListComputerID id) const
{
    const auto computer = m_gui.computers->GetComputer(id);
    return computer ? computer->GetComputer() : nullptr;
}

boost::shared_ptr<IPListGroup> PartnerList::GetGroupByID(PListGroupID id) const
{
    const auto group = m_gui.groups->GetGroup(id);
    return group ? group->GetGroup() : nullptr;
}

boost::shared_ptr<IPListSharedDataGroup> PartnerList::GetSharedDataGroup(PListGroupID groupId)
{
    const auto group = GetGroupByID(groupId);
    if (!group)
        return nullptr;
    // The editor may outlive the list: its hooks then do nothing.
    const boost::weak_ptr<PartnerList> weakList = shared_from_this();
    PListGroupSharedData::Hook added = [weakList, groupId](const PListAccountID& account)
    {
        if (const auto list = weakList.lock())
            list->AddManagerToGroupDevices(groupId, account);
    };
    PListGroupSharedData::Hook removed = [weakList, groupId](const PListAccountID&)
    {
        if (const auto list = weakList.lock())
            list->ResyncGroupDevices(groupId);
    };
    return boost::make_shared<PListGroupSharedData>(groupId, m_dependency, !group->IsOwnGroup(), std::move(added),
                                                    std::move(removed));
}

boost::shared_ptr<IPListSharedDataContact> PartnerList::GetSharedDataContact(PListAccountID accountId)
{
    if (GetContactsByAccountID(accountId).empty())
        return nullptr;
    const boost::weak_ptr<PartnerList> weakList = shared_from_this();
    PListContactSharedData::Hook added = [weakList, accountId](const PListGroupID& group)
    {
        if (const auto list = weakList.lock())
            list->AddManagerToGroupDevices(group, accountId);
    };
    PListContactSharedData::Hook removed = [weakList](const PListGroupID& group)
    {
        if (const auto list = weakList.lock())
            list->ResyncGroupDevices(group);
    };
    return boost::make_shared<PListContactSharedData>(accountId, m_dependency, std::move(added), std::move(removed));
}

void PartnerList::SendChangedGroupExpandedFlags()
{
    std::vector<std::uint32_t> expanded;
    std::vector<std::uint32_t> collapsed;
    for (const auto& group : m_backend.groups->GetAllGroups())
    {
        if (!group || !group->HasExpandedFlagChanged())
            continue;
        const std::uint32_t id = group->GetBackendID().GetValue();
        (group->IsBackendExpanded() ? expanded : collapsed).push_back(id);
    }
    // The command itself sends nothing when both lists are empty.
    const auto command = boost::make_shared<ChangeGroupExpandedFlagCommand>(
        m_dependency ? m_dependency->GetCommandSender() : nullptr, expanded, collapsed);
    command->Start();
}

void PartnerList::ResyncGroupDevices(PListGroupID groupId)
{
    if (!LookupDeviceManagerOffered())
        return;
    for (const auto& computer : LookupManagedComputersOfGroup(*m_backend.computers, groupId))
        computer->ResyncManagedDevice();
}

void PartnerList::AddManagerToGroupDevices(PListGroupID groupId, PListAccountID accountId)
{
    if (!LookupDeviceManagerOffered())
        return;
    for (const auto& computer : LookupManagedComputersOfGroup(*m_backend.computers, groupId))
        computer->AddManagerToDevice(accountId);
}

} // namespace Detail
} // namespace qxpartnerlist

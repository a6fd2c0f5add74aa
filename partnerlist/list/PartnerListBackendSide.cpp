/*
 * Applies list changes to the backend maps and then passes them to the GUI side. Additions create
 * or receive one element, file it in m_maps and give the same shared pointer to m_gui, so both
 * sides refer to one object; removals pass on the ID. Completion callbacks are not run here but
 * travel with the forwarded call. The maps have no lock in this code, so calls that touch them
 * belong on the backend dispatcher. Refreshes, online states, session changes and the group device
 * operations act on elements already held and forward nothing to m_gui here.
 */
#include "partnerlist/list/PartnerListBackendSide.h"

#include <utility>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/ChangeGroupExpandedFlagCommand.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListContact.h"
#include "partnerlist/elements/PListContactComputer.h"
#include "partnerlist/elements/PListMoveComputerHandler.h"
#include "partnerlist/elements/PListMoveContactHandler.h"
#include "partnerlist/list/PartnerListElementHelpers.h"
#include "partnerlist/list/PartnerListGuiSide.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

// The managed-device operations of a group exist only where the product
// manages devices; elsewhere the request is logged and dropped.
bool DeviceManagerOffered()
{
    // Supported flavours return before any logging, so the message below appears only when a
    // request is being dropped.
    if (qxversion::IsFlavour1_5_6_16_23_24_29())
        return true;
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelCritical)
        qxhelper::LogMessage(L"PListComputer::AddManagerToDevice: feature DeviceManager not available",
                             qxhelper::LogLevelCritical);
    return false;
}

// The backend computers of a group that are managed devices (state 3).
std::vector<boost::shared_ptr<IPListComputerBackend>> ManagedComputersOfGroup(const IComputerMaps& computers,
                                                                              PListGroupID groupId)
{
    // The matches are collected into a separate vector of shared pointers, so callers run device
    // operations on elements that stay alive, and not in the middle of this scan.
    std::vector<boost::shared_ptr<IPListComputerBackend>> result;
    for (const auto& computer : computers.GetAllComputers())
    {
        if (!computer)
            continue;
        const PListComputerData& data = computer->GetBackendData();
        // Both conditions must hold: for groupId 7, a computer in group 7 with state 3 is
        // returned, while one in group 7 with state 2 or in group 8 with state 3 is left out.
        if (data.GetGroupID().GetValue() == groupId.GetValue() && data.GetManagedDeviceState() == 3)
            result.push_back(computer);
    }
    return result;
}

} // namespace

PartnerListBackendSide::PartnerListBackendSide(boost::shared_ptr<Dependency::PListDependency> dependency,
                                               boost::shared_ptr<PartnerListGuiSide> gui,
                                               boost::shared_ptr<const PartnerListElementHelpers> helpers)
    : m_dependency(std::move(dependency)), m_gui(std::move(gui)), m_helpers(std::move(helpers)),
      m_maps(PartnerListMaps::CreateBackend())
{
}

void PartnerListBackendSide::AddGroupAndForward(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done)
{
    // The group is filed before the GUI side hears of it, so a lookup in the backend maps already
    // finds it when the forwarded step runs.
    m_maps.groups->AddGroup(group);
    m_gui->ForwardAddGroup(group, done);
}

void PartnerListBackendSide::RemoveGroupAndForward(PListGroupID groupId, std::uint32_t reason, const Done& done)
{
    // Marking comes first because MarkGroupRemoved finds the group, its computers and its contacts
    // through the maps; once they are taken out, it would have nothing left to dispose.
    MarkGroupRemoved(groupId, reason);
    m_maps.RemoveGroupFromMaps(groupId);
    m_gui->ForwardRemoveGroup(groupId, done);
}

void PartnerListBackendSide::RemoveComputerAndForward(PListComputerID computerId, std::uint32_t reason,
                                                      const Done& done)
{
    // The lookup has to precede the removal, since the ID is the only handle on the element. An
    // unknown ID skips just the Dispose: the removal and the forward still run, so done is still
    // handed on.
    if (const auto computer = m_maps.computers->GetComputer(computerId))
        computer->Dispose(static_cast<DisposeReason>(reason));
    m_maps.computers->RemoveComputerByID(computerId);
    m_gui->ForwardRemoveComputer(computerId, done);
}

void PartnerListBackendSide::RemoveContactAndForward(PListContactID contactId, const Done& done)
{
    // The contact's computers are looked up by its ID and leave the map before the contact does,
    // so no entry is left pointing to a contact that is already gone.
    m_maps.contactComputers->RemoveContactComputersOfContact(contactId);
    m_maps.contacts->RemoveContactByID(contactId);
    m_gui->ForwardRemoveContact(contactId, done);
}

void PartnerListBackendSide::RemoveContactComputerAndForward(const PListContactComputerID& id)
{
    m_maps.contactComputers->RemoveContactComputerByID(id);
    m_gui->ForwardRemoveContactComputer(id);
}

// Builds and files the computers one by one but calls the GUI side once, after the loop, so it
// receives the whole batch when the backend maps are complete.
void PartnerListBackendSide::AddComputersAndForward(const std::vector<PListComputerData>& records)
{
    std::vector<boost::shared_ptr<PListComputer>> created;
    created.reserve(records.size());
    for (const auto& record : records)
    {
        auto computer = PListComputer::Create(m_helpers->computerDependency, record);
        // Filing must come before the push_back below, which moves the pointer out and leaves the
        // local variable empty.
        m_maps.computers->AddComputer(computer);
        created.push_back(std::move(computer));
    }
    m_gui->AddComputers(std::move(created));
}

void PartnerListBackendSide::AddComputerAndForward(const boost::shared_ptr<PListComputer>& computer, const Done& done)
{
    m_maps.computers->AddComputer(computer);
    m_gui->AddComputer(computer, done);
}

void PartnerListBackendSide::AddContactAndForward(const PListContactData& record)
{
    const auto contact = boost::make_shared<PListContact>(m_dependency, record);
    m_maps.contacts->AddContact(contact);
    // The empty Done means that nobody waits for this addition; code that runs the completion has
    // to test it before calling.
    m_gui->ForwardAddContact(contact, Done());
}

void PartnerListBackendSide::AddContactComputerAndForward(const PListContactComputerData& record, std::uint32_t flag)
{
    const auto computer = boost::make_shared<PListContactComputer>(m_dependency, record);
    m_maps.contactComputers->AddContactComputer(computer);
    m_gui->AddContactComputer(computer, flag);
}

void PartnerListBackendSide::AddAndForwardContactAndContactComputers(
    const PListContactData& contact, const std::vector<PListContactComputerData>& computers,
    const std::function<void(const boost::shared_ptr<PListContact>&)>& added)
{
    const auto element = boost::make_shared<PListContact>(m_dependency, contact);
    // The contact is filed before its computers, so at no point does the map hold a computer of
    // this call whose contact is still absent.
    m_maps.contacts->AddContact(element);
    std::vector<boost::shared_ptr<PListContactComputer>> elements;
    elements.reserve(computers.size());
    for (const auto& record : computers)
    {
        auto computer = boost::make_shared<PListContactComputer>(m_dependency, record);
        m_maps.contactComputers->AddContactComputer(computer);
        elements.push_back(std::move(computer));
    }
    // Contact and computers go over in a single call, and added travels with them to be given the
    // contact element.
    m_gui->AddContactWithComputers(element, elements, added);
}

void PartnerListBackendSide::MoveComputerIfNeeded(const PListComputerData& record)
{
    const auto computer = m_maps.computers->GetComputer(record.GetID());
    // A record for an unknown computer is ignored, and so is one that names the present group: a
    // computer in group 4 moves when the record says 5 and stays put when it says 4. The move
    // carries no new owner and an empty completion.
    if (computer && computer->GetBackendData().GetGroupID() != record.GetGroupID())
        MoveComputer(computer, record.GetGroupID(), MoveReasonPushed, boost::none, Done());
}

void PartnerListBackendSide::MoveContactIfNeeded(const PListContactData& record)
{
    const auto contact = m_maps.contacts->GetContact(record.GetID());
    // Same rule as for computers: only a held contact whose group differs from the record's is
    // moved, which makes repeated records harmless.
    if (contact && contact->GetBackendData().GetGroupID() != record.GetGroupID())
        MoveContact(contact, record.GetGroupID(), Done());
}

void PartnerListBackendSide::MoveComputer(const boost::shared_ptr<IPListComputerBackend>& computer, PListGroupID target,
                                          MoveReason reason, const boost::optional<unsigned int>& newOwner,
                                          const Done& confirmed)
{
    // The callback captures this local copy instead of this, so it keeps the GUI side and the
    // computer alive by itself, whenever the handler runs it.
    const auto gui = m_gui;
    m_helpers->moveComputerHandler->MoveComputer(computer, target, reason, newOwner,
                                                 [gui, computer, confirmed](const PListComputerMovedSignalArgs& moved)
                                                 { gui->ComputerMoved(computer, moved, confirmed); });
    // The map is given only the computer and not the target, so it must be re-filed after the
    // handler has worked on the element; calling this earlier would file it by its old group.
    m_maps.computers->UpdateComputerGroup(computer);
}

void PartnerListBackendSide::MoveContact(const boost::shared_ptr<IPListContactBackend>& contact, PListGroupID target,
                                         const Done& confirmed)
{
    const auto gui = m_gui;
    m_helpers->moveContactHandler->MoveContact(contact, target,
                                               [gui, contact, confirmed](const PListContactMovedSignalArgs& moved)
                                               { gui->ContactMoved(contact, moved, confirmed); });
    // Follows the handler call for the same reason as in MoveComputer: the new group is not passed
    // here and has to come from the contact itself.
    m_maps.contacts->UpdateContactGroup(contact);
}

// Returns false only for a group the maps do not hold, which tells the caller that there was
// nothing to refresh. The record is applied before the key is tried, so a failed import does not
// hold back the other group data.
bool PartnerListBackendSide::RefreshGroupAndForward(const PListGroupData& record,
                                                    const qxhelper::ByteArrayTuple& keyBlob)
{
    const auto group = m_maps.groups->GetGroup(record.GetID());
    if (!group)
        return false;
    group->RefreshIfChanged(record);

    // The answer says whether the list holds the group, not whether its key
    // could be taken: a held group whose key cannot be imported now is still
    // the same group, and re-creating it would drop its computers and
    // contacts from both views.
    const auto encryption = m_dependency->GetBuddyDataEncryption();
    if (!encryption)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError,
                             L"PartnerList::RefreshGroupAndForward: Could not decrypt Group data");
        return true;
    }
    try
    {
        // A CEncryptionError from the import is logged below and goes no further, so the method
        // still answers true; other exception types pass through to the caller.
        encryption->ImportGroupKey(record.GetID().GetValue(), keyBlob);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        qxhelper::LogException(boost::wformat(L"Could not import Group key for group %1%:") % record.GetID().GetValue(),
                               e);
    }
    return true;
}

void PartnerListBackendSide::UpdateOnlineComputers(const std::vector<qxpartnerlistparser::ParsedOnlineState>& records)
{
    for (const auto& record : records)
    {
        const auto computer = m_maps.computers->GetComputer(PListComputerID(record.computerId));
        if (!computer)
        {
            qxhelper::LogAtLevel(qxhelper::LogLevelError,
                                 L"PartnerList::UpdateOnlineComputers: no computer found for ID %1%",
                                 record.computerId);
            // An unknown ID costs only its own record: with IDs 1, 2 and 3 where 2 is not held, 1
            // and 3 are still updated.
            continue;
        }
        computer->UpdateOnlineState(record.onlineState, record.value40, record.value113, true);
    }
}

void PartnerListBackendSide::MarkGroupRemoved(PListGroupID groupId, std::uint32_t reason)
{
    // Works through the maps without changing them, so it has to run while the members are still
    // filed under groupId. Only the computers are given the reason; the group and the contacts are
    // disposed without one.
    if (const auto group = m_maps.groups->GetGroup(groupId))
        group->Dispose();
    for (const auto& computer : m_maps.computers->GetComputersByGroupID(groupId))
        computer->Dispose(static_cast<DisposeReason>(reason));
    for (const auto& contact : m_maps.contacts->GetContactsByGroupID(groupId))
        contact->Dispose();
}

void PartnerListBackendSide::NotifyComputersOfSessionChange()
{
    for (const auto& computer : m_maps.computers->GetAllComputers())
        computer->OnSessionChanged();
}

void PartnerListBackendSide::SendChangedGroupExpandedFlags()
{
    std::vector<std::uint32_t> expanded;
    std::vector<std::uint32_t> collapsed;
    for (const auto& group : m_maps.groups->GetAllGroups())
    {
        // Groups whose flag has not changed are left out of both lists, so the command carries
        // differences and not the whole state.
        if (!group || !group->HasExpandedFlagChanged())
            continue;
        // Each changed group lands in exactly one list: if 4 is now expanded and 9 collapsed, the
        // command gets expanded {4} and collapsed {9}.
        const std::uint32_t id = group->GetBackendID().GetValue();
        (group->IsBackendExpanded() ? expanded : collapsed).push_back(id);
    }
    // The command itself sends nothing when both lists are empty.
    const auto command = boost::make_shared<ChangeGroupExpandedFlagCommand>(
        m_dependency ? m_dependency->GetCommandSender() : nullptr, expanded, collapsed);
    command->Start();
}

void PartnerListBackendSide::ResyncGroupDevices(PListGroupID groupId)
{
    // The check comes before the maps are read, so where the feature is not offered the call ends
    // after the log entry and no computer is touched.
    if (!DeviceManagerOffered())
        return;
    for (const auto& computer : ManagedComputersOfGroup(*m_maps.computers, groupId))
        computer->ResyncManagedDevice();
}

void PartnerListBackendSide::AddManagerToGroupDevices(PListGroupID groupId, PListAccountID accountId)
{
    if (!DeviceManagerOffered())
        return;
    // The loop runs over the helper's own vector, and every managed computer of the group gets the
    // same accountId; a group without such computers results in no calls.
    for (const auto& computer : ManagedComputersOfGroup(*m_maps.computers, groupId))
        computer->AddManagerToDevice(accountId);
}

} // namespace Detail
} // namespace qxpartnerlist

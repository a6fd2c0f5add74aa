#include "partnerlist/list/PartnerList.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/none.hpp>

#include "crypto/CEncryptionError.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/BuddyChangeWire.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PListComputerMovedSignalArgs.h"
#include "partnerlist/core/PListContactMovedSignalArgs.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListGroupFromCommand.h"
#include "partnerlist/elements/PListMoveComputerHandler.h"
#include "partnerlist/elements/PListMoveContactHandler.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using namespace BuddyChangeWire;

// A contact computer the server reports online starts in this state,
// whatever state the report carried; its own pushes change it later.
constexpr std::uint32_t kPushReportedOnlineState = 1;
// Flag of the contact-computer-added signal for a single pushed computer.
constexpr std::uint32_t kPushSingleContactComputer = 0;

bool PushHasParamU32(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::uint32_t>(id).first != 0;
}

} // namespace

void PartnerList::ReceivedMoveBuddy(const CommandPtr& command)
{
    if (!command)
        return;
    const std::uint32_t buddyId = ReadU32Param(*command, kParamBuddyId);
    const PListGroupID target(ReadU32Param(*command, kParamGroupId));

    // An id may name a computer and a contact at once; the computer wins.
    if (const auto computer = m_backend.computers->GetComputer(PListComputerID(buddyId)))
    {
        MoveComputerFromServer(computer, target);
        // The server moved the computer's buddy key itself; a cached copy
        // is still wrapped for the old group.
        if (m_buddyKeysMoveHandler)
            m_buddyKeysMoveHandler->DropCachedKey(buddyId);
        return;
    }
    if (const auto contact = m_backend.contacts->GetContact(PListContactID(buddyId)))
    {
        MoveContactFromServer(contact, target);
        return;
    }
    qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PartnerList::ReceivedMoveBuddy: MoveBuddy failed");
}

void PartnerList::ReceivedDeleteGroup(const CommandPtr& command)
{
    if (!command)
        return;
    RemoveGroupAndForward(PListGroupID(ReadU32Param(*command, kParamGroupId)), DisposeReasonDeletedByServer, Done());
}

void PartnerList::ReceivedBuddyList(const CommandPtr& command)
{
    if (command)
        UpdatePartnerListFromCommand(*command);
}

void PartnerList::ReceivedDeleteBuddy(const qxhelper::BCommand& command)
{
    const std::uint32_t buddyId = ReadU32Param(command, kParamBuddyId);
    if (m_backend.computers->GetComputer(PListComputerID(buddyId)))
        RemoveComputerAndForward(PListComputerID(buddyId), DisposeReasonDeletedByServer, Done());
    else if (m_backend.contacts->GetContact(PListContactID(buddyId)))
        RemoveContactAndForward(PListContactID(buddyId), Done());
    else
        qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"PartnerList::ReceivedDeleteBuddy: RemoveItem %1% failed",
                             buddyId);
}

void PartnerList::ReceivedAddBuddy(const qxpartnerlistparser::ParseListResult& parsed)
{
    if (parsed.computers.size() == 1)
    {
        const PListComputerData data = ToComputerData(parsed.computers.front());
        // The server may report a computer the list already holds (our own
        // add, answered and pushed): a second element under that id would be
        // refused by the maps yet take over the id's commands.
        if (const auto held = m_backend.computers->GetComputer(data.GetID()))
        {
            held->RefreshIfChanged(data);
            return;
        }
        const auto computer = PListComputer::Create(m_computerDependency, data);
        AddComputerAndForward(computer, Done());
        if (qxversion::IsFlavour1_5_6_16_23_24_29())
            computer->RequestManagementInfo(IPListComputerBackend::Callback());
        return;
    }
    if (parsed.contacts.size() == 1)
    {
        std::vector<PListContactComputerData> computers;
        computers.reserve(parsed.contactComputers.size());
        for (const auto& computer : parsed.contactComputers)
            computers.push_back(ToContactComputerData(computer));
        AddAndForwardContactAndContactComputers(ToContactData(parsed.contacts.front()), computers, nullptr);
    }
    // Any other shape (none, several, only groups) carries no single buddy.
}

void PartnerList::ReceivedAddGroup(const qxhelper::BCommand& command)
{
    if (const auto group = CreateGroupFromCommand(command, m_groupDependency))
        AddGroupAndForward(group, Done());
}

void PartnerList::IgnoreReceivedCommand(const CommandPtr& /*command*/) {}

void PartnerList::ReceivedContactComputerOnline(const qxhelper::BCommand& command, std::uint32_t /*state*/)
{
    PListOnlineStateDetails details;
    if (PushHasParamU32(command, PartnerListWire::ParamValue40))
        details.SetValue40(ReadU32Param(command, PartnerListWire::ParamValue40));
    if (PushHasParamU32(command, PartnerListWire::ParamValue113))
        details.SetValue113(ReadU32Param(command, PartnerListWire::ParamValue113));
    const PListContactComputerData data(PListContactID(ReadU32Param(command, kParamBuddyId)),
                                        PListMarrockID(ReadU32Param(command, PartnerListWire::ParamMarrockId)),
                                        ReadU32Param(command, kParamComputerNumber), details,
                                        ReadU32Param(command, PartnerListWire::ParamValue45), kPushReportedOnlineState);
    AddContactComputerAndForward(data, kPushSingleContactComputer);
}

void PartnerList::ReceivedContactComputerOffline(const PListContactComputerID& id, std::uint32_t /*state*/)
{
    RemoveContactComputerAndForward(id);
}

void PartnerList::RemoveGroupAndForward(PListGroupID groupId, std::uint32_t reason, const Done& done)
{
    MarkGroupRemoved(groupId, reason);
    RemoveGroupFromMaps(m_backend, groupId);
    // Also for a group the backend does not hold: the GUI side then finds
    // nothing, but the completion still runs.
    ForwardRemoveGroup(groupId, done);
}

void PartnerList::RemoveComputerAndForward(PListComputerID computerId, std::uint32_t reason, const Done& done)
{
    if (const auto computer = m_backend.computers->GetComputer(computerId))
        computer->Dispose(static_cast<DisposeReason>(reason));
    m_backend.computers->RemoveComputerByID(computerId);
    ForwardRemoveComputer(computerId, done);
}

void PartnerList::RemoveContactAndForward(PListContactID contactId, const Done& done)
{
    m_backend.contactComputers->RemoveContactComputersOfContact(contactId);
    m_backend.contacts->RemoveContactByID(contactId);
    ForwardRemoveContact(contactId, done);
}

void PartnerList::RemoveContactComputerAndForward(const PListContactComputerID& id)
{
    m_backend.contactComputers->RemoveContactComputerByID(id);
    ForwardRemoveContactComputer(id);
}

void PartnerList::AddGroupAndForward(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done)
{
    m_backend.groups->AddGroup(group);
    ForwardAddGroup(group, done);
}

void PartnerList::MoveComputerIfNeeded(const PListComputerData& record)
{
    const auto computer = m_backend.computers->GetComputer(record.GetID());
    if (computer && computer->GetBackendData().GetGroupID() != record.GetGroupID())
        MoveComputerFromServer(computer, record.GetGroupID());
}

void PartnerList::MoveContactIfNeeded(const PListContactData& record)
{
    const auto contact = m_backend.contacts->GetContact(record.GetID());
    if (contact && contact->GetBackendData().GetGroupID() != record.GetGroupID())
        MoveContactFromServer(contact, record.GetGroupID());
}

void PartnerList::MoveComputerFromServer(const boost::shared_ptr<IPListComputerBackend>& computer, PListGroupID target)
{
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    m_moveComputerHandler->MoveComputer(computer, target, MoveReasonPushed, boost::none,
                                        [self, computer](const PListComputerMovedSignalArgs& args)
                                        {
                                            self->m_gui.computers->UpdateComputerGroup(computer);
                                            self->m_computerMoved(args);
                                        });
    m_backend.computers->UpdateComputerGroup(computer);
}

void PartnerList::MoveContactFromServer(const boost::shared_ptr<IPListContactBackend>& contact, PListGroupID target)
{
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    m_moveContactHandler->MoveContact(contact, target,
                                      [self, contact](const PListContactMovedSignalArgs& args)
                                      {
                                          self->m_gui.contacts->UpdateContactGroup(contact);
                                          self->m_contactMoved(args);
                                      });
    m_backend.contacts->UpdateContactGroup(contact);
}

bool PartnerList::RefreshGroupAndForward(const PListGroupData& record, const qxhelper::ByteArrayTuple& keyBlob)
{
    const auto group = m_backend.groups->GetGroup(record.GetID());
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
        encryption->ImportGroupKey(record.GetID().GetValue(), keyBlob);
    }
    catch (const qxhelper::CEncryptionError& e)
    {
        qxhelper::LogException(boost::wformat(L"Could not import Group key for group %1%:") % record.GetID().GetValue(),
                               e);
    }
    return true;
}

void PartnerList::UpdateOnlineComputers(const std::vector<qxpartnerlistparser::ParsedOnlineState>& records)
{
    for (const auto& record : records)
    {
        const auto computer = m_backend.computers->GetComputer(PListComputerID(record.computerId));
        if (!computer)
        {
            qxhelper::LogAtLevel(qxhelper::LogLevelError,
                                 L"PartnerList::UpdateOnlineComputers: no computer found for ID %1%",
                                 record.computerId);
            continue;
        }
        computer->UpdateOnlineState(record.onlineState, record.value40, record.value113, true);
    }
}

void PartnerList::MarkGroupRemoved(PListGroupID groupId, std::uint32_t reason)
{
    if (const auto group = m_backend.groups->GetGroup(groupId))
        group->Dispose();
    for (const auto& computer : m_backend.computers->GetComputersByGroupID(groupId))
        computer->Dispose(static_cast<DisposeReason>(reason));
    for (const auto& contact : m_backend.contacts->GetContactsByGroupID(groupId))
        contact->Dispose();
}

} // namespace Detail
} // namespace qxpartnerlist

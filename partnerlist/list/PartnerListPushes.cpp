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
#include "partnerlist/list/ParsedRecords.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "partnerlist/list/PartnerListElementHelpers.h"
#include "partnerlist/list/PartnerListLoader.h"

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
    if (const auto computer = GetBackendMaps().computers->GetComputer(PListComputerID(buddyId)))
    {
        m_backend->MoveComputer(computer, target, MoveReasonPushed, boost::none, nullptr);
        // The server moved the computer's buddy key itself; a cached copy
        // is still wrapped for the old group.
        if (m_buddyKeysMoveHandler)
            m_buddyKeysMoveHandler->DropCachedKey(buddyId);
        return;
    }
    if (const auto contact = GetBackendMaps().contacts->GetContact(PListContactID(buddyId)))
    {
        m_backend->MoveContact(contact, target, nullptr);
        return;
    }
    qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PartnerList::ReceivedMoveBuddy: MoveBuddy failed");
}

void PartnerList::ReceivedDeleteGroup(const CommandPtr& command)
{
    if (!command)
        return;
    m_backend->RemoveGroupAndForward(PListGroupID(ReadU32Param(*command, kParamGroupId)), DisposeReasonDeletedByServer,
                                     nullptr);
}

void PartnerList::ReceivedBuddyList(const CommandPtr& command)
{
    if (command)
        m_loader->UpdatePartnerListFromCommand(*command);
}

void PartnerList::ReceivedDeleteBuddy(const qxhelper::BCommand& command)
{
    const std::uint32_t buddyId = ReadU32Param(command, kParamBuddyId);
    if (GetBackendMaps().computers->GetComputer(PListComputerID(buddyId)))
        m_backend->RemoveComputerAndForward(PListComputerID(buddyId), DisposeReasonDeletedByServer, nullptr);
    else if (GetBackendMaps().contacts->GetContact(PListContactID(buddyId)))
        m_backend->RemoveContactAndForward(PListContactID(buddyId), nullptr);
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
        if (const auto held = GetBackendMaps().computers->GetComputer(data.GetID()))
        {
            held->RefreshIfChanged(data);
            return;
        }
        const auto computer = PListComputer::Create(m_helpers->computerDependency, data);
        m_backend->AddComputerAndForward(computer, nullptr);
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
        m_backend->AddAndForwardContactAndContactComputers(ToContactData(parsed.contacts.front()), computers, nullptr);
    }
    // Any other shape (none, several, only groups) carries no single buddy.
}

void PartnerList::ReceivedAddGroup(const qxhelper::BCommand& command)
{
    if (const auto group = CreateGroupFromCommand(command, m_helpers->groupDependency))
        m_backend->AddGroupAndForward(group, nullptr);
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
    m_backend->AddContactComputerAndForward(data, kPushSingleContactComputer);
}

void PartnerList::ReceivedContactComputerOffline(const PListContactComputerID& id, std::uint32_t /*state*/)
{
    m_backend->RemoveContactComputerAndForward(id);
}

} // namespace Detail
} // namespace qxpartnerlist

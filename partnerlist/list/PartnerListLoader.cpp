/*
 * Compares the server's list with the elements held in the backend maps and refreshes, creates or
 * removes elements accordingly. UpdatePartnerListFromCommand parses a received command, feeds the
 * login statistics and hands the result to ApplyParseListResult, which runs the update methods in
 * a fixed order and may then start a managed-device request. The update methods note the held ids
 * before they change anything and remove elements last. m_managedDeviceRequests ties an
 * asynchronous answer to the load that asked for it. RequestListBuddies changes no element itself;
 * it asks the server for a list, which arrives later as a separate command.
 */
#include "partnerlist/list/PartnerListLoader.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/commands/manageddevice/RequestManagementInfosCommand.h"
#include "partnerlist/core/IPListCommandSender.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PListElementReasons.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/PListGroup.h"
#include "partnerlist/list/ParsedRecords.h"
#include "partnerlist/list/PartnerListBackendSide.h"
#include "partnerlist/list/PartnerListElementHelpers.h"
#include "partnerlist/list/PartnerListGuiSide.h"
#include "partnerlist/list/PartnerListSession.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using qxguibackend::Account::ILoginStatistics;

// Single bits, so a caller can combine steps: 5 means groups and computers. The values do not give
// the order of work; computers (4) are applied before contacts (2).
constexpr std::uint32_t kLoadStepGroups = 1;
constexpr std::uint32_t kLoadStepContacts = 2;
constexpr std::uint32_t kLoadStepComputers = 4;
constexpr std::uint32_t kLoadStepOnlineStates = 8;
constexpr std::uint32_t kLoadStepContactComputers = 16;
// The sum of the five bits above, 1 + 2 + 4 + 8 + 16. A new step needs its bit added here too, or
// a full load leaves it out.
constexpr std::uint32_t kLoadAllSteps = 31;

std::uint64_t LoadParamLength(const qxhelper::BCommand& command, std::uint8_t id)
{
    return std::get<0>(command.GetParam(id));
}

// Held minus kept, both sorted in unsigned order of the id.
template <typename Id>
std::vector<Id> LoadIdsToRemove(std::vector<Id> held, std::vector<Id> kept)
{
    // The vectors are the function's own, so sorting them does not reorder anything for the
    // caller. std::set_difference needs both ranges sorted the same way. Held 9, 2, 5 and kept 2,
    // 9, 2 give 5: an id kept twice does no harm. With kept empty, all held ids come back.
    std::sort(held.begin(), held.end());
    std::sort(kept.begin(), kept.end());
    std::vector<Id> gone;
    std::set_difference(held.begin(), held.end(), kept.begin(), kept.end(), std::back_inserter(gone));
    return gone;
}

} // namespace

// Only the statistics may be null; they are tested before use. The other pointers are dereferenced
// without a test and must be set.
PartnerListLoader::PartnerListLoader(boost::shared_ptr<Dependency::PListDependency> dependency,
                                     boost::shared_ptr<PartnerListSession> session,
                                     boost::shared_ptr<PartnerListBackendSide> backend,
                                     boost::shared_ptr<PartnerListGuiSide> gui,
                                     boost::shared_ptr<const PartnerListElementHelpers> helpers,
                                     StatisticsPtr statistics)
    : m_dependency(std::move(dependency)), m_session(std::move(session)), m_backend(std::move(backend)),
      m_gui(std::move(gui)), m_helpers(std::move(helpers)), m_statistics(std::move(statistics))
{
}

void PartnerListLoader::RequestListBuddies(const std::vector<std::uint8_t>& commandTypes)
{
    if (m_backend->IsDisposed() || !m_session->HasData())
        return;

    // The first request found decides: a lost list request itself must not
    // start another one, or a server that does not answer would be asked for
    // ever.
    const auto decisive =
        std::find_if(std::begin(PartnerListWire::ListRequestTypes), std::end(PartnerListWire::ListRequestTypes),
                     [&commandTypes](std::uint8_t type)
                     { return std::find(commandTypes.begin(), commandTypes.end(), type) != commandTypes.end(); });
    // The search walks ListRequestTypes, so the order of that table, not the order of
    // commandTypes, picks the decisive type. Types outside the table never cause a request.
    if (decisive == std::end(PartnerListWire::ListRequestTypes) || *decisive == PartnerListWire::TypeListBuddies)
        return;

    // Without a sender nothing is requested and nothing is logged.
    const auto sender = m_dependency->GetCommandSender();
    if (!sender)
        return;

    qxhelper::LogAtLevel(qxhelper::LogLevelInfo, L"PartnerList::RequestListBuddies: started.");

    // The list itself comes back as a pushed type-8 command; the answer only
    // says the server took the request.
    qxhelper::BCommand request(PartnerListWire::TypeListBuddies);
    // The three handlers capture nothing and only log, so an answer that comes after the loader is
    // gone touches no freed object.
    sender->SendSessionBuddyCommand(
        request,
        [](const qxhelper::BCommandPtr&, const std::wstring&)
        { qxhelper::LogAtLevel(qxhelper::LogLevelInfo, L"PartnerList::RequestListBuddies: Update successfull."); },
        [](const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode& error)
        {
            if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
                qxhelper::LogFormat(boost::wformat(L"PartnerList::RequestListBuddies error: %1%") % error.GetMessage(),
                                    qxhelper::LogLevelError);
        },
        [](std::uint8_t)
        { qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PartnerList::RequestListBuddies timeout."); });
}

// Works in three stages: parse, record the statistics, apply. A command that carries neither list
// parameter skips all three and goes straight to the completion.
void PartnerListLoader::UpdatePartnerListFromCommand(const qxhelper::BCommand& command)
{
    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"PartnerList::UpdatePartnerListFromCommand: started.");

    const bool hasSessionData = m_session->HasData();
    const bool disposed = m_backend->IsDisposed();
    if ((!hasSessionData || disposed) && qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
        qxhelper::LogFormat(boost::wformat(L"PartnerList::UpdatePartnerListFromCommand: accountSessionData %1% "
                                           L"disposed %2%") %
                                hasSessionData % disposed,
                            qxhelper::LogLevelWarning);

    if (command.HasParam(PartnerListWire::ParamList) || command.HasParam(PartnerListWire::ParamListMore))
    {
        // Declared outside the try block because the statistics below read it even after a failed
        // parse. It is then still empty, as the assignment never took place.
        qxpartnerlistparser::ParseListResult result;
        bool parsed = true;
        try
        {
            result = qxpartnerlistparser::ParseBuddyListCommand(command);
        }
        catch (const std::exception& e)
        {
            // The reader throws qxstd::CException for a malformed list;
            // anything else it throws is refused the same way.
            qxhelper::LogException(L"PartnerList::UpdatePartnerListFromCommand() Error parsing the buddy list.", e);
            parsed = false;
        }

        // The load's AddSyncItemCount, SetSyncItemCount and SetSyncDataSize
        // are the login statistics' AddRequestedItems, SetItemCount and
        // SetTransferredDataSize.
        if (m_statistics)
        {
            // After a failed parse these counts are 0, while the size of the received data is
            // still recorded.
            const auto groups = static_cast<std::int32_t>(result.groups.size());
            const auto contacts = static_cast<std::int32_t>(result.contacts.size());
            const auto computers = static_cast<std::int32_t>(result.computers.size());
            m_statistics->AddRequestedItems(ILoginStatistics::ItemGroups, groups);
            m_statistics->SetItemCount(ILoginStatistics::ItemGroups, groups);
            m_statistics->AddRequestedItems(ILoginStatistics::ItemContacts, contacts);
            m_statistics->SetItemCount(ILoginStatistics::ItemContacts, contacts);
            m_statistics->AddRequestedItems(ILoginStatistics::ItemComputers, computers);
            m_statistics->SetItemCount(ILoginStatistics::ItemComputers, computers);
            m_statistics->SetTransferredDataSize(LoadParamLength(command, PartnerListWire::ParamListMore) +
                                                 LoadParamLength(command, PartnerListWire::ParamList));
        }

        // A list that cannot be read says nothing about what the account
        // holds: applying its empty result would remove every element until
        // the next list, so the held list stays as it is.
        if (parsed)
            ApplyParseListResult(result, kLoadAllSteps);
    }

    // Reached with a list, without one and after a list that could not be parsed, so whoever waits
    // for the completion is not left hanging by a malformed list.
    m_gui->RequestPartnerListComplete();
}

// Runs the steps whose bits are set, in the order written here. The managed-device request at the
// end does not depend on steps: even a call with a single bit raises the counter and thereby makes
// an earlier answer stale. The counter is raised before the call, so the value passed on equals
// the member until the next load.
void PartnerListLoader::ApplyParseListResult(const qxpartnerlistparser::ParseListResult& result, std::uint32_t steps)
{
    // Groups first, so that computers and contacts find their group's key.
    if (steps & kLoadStepGroups)
        UpdateGroups(result.groups);
    if (steps & kLoadStepComputers)
        UpdateComputers(result.computers);
    if (steps & kLoadStepContacts)
        UpdateContacts(result.contacts);
    // Comes after the computers step, so that computers new in this list have already been handed
    // to the backend side when their online states are applied.
    if (steps & kLoadStepOnlineStates)
        m_backend->UpdateOnlineComputers(result.onlineStates);
    if (steps & kLoadStepContactComputers)
        UpdateContactComputers(result.contactComputers);

    // The managed devices are asked for their state once the list stands;
    // the counter lets their start tell a stale answer from the last one.
    if (qxversion::IsFlavour1_5_6_16_23_24_29() && m_dependency->IsDeviceManagementEnabled())
        InitAllManagedDevices(++m_managedDeviceRequests);
}

// With groups 3 and 7 held and a list naming 7 and 9, 7 is refreshed and kept, 9 is created and 3
// is removed.
void PartnerListLoader::UpdateGroups(const std::vector<qxpartnerlistparser::ParsedGroup>& groups)
{
    // Taken before the loop, so groups created below are not in it and cannot be removed by the
    // last step, although their ids are not added to kept at creation.
    std::vector<PListGroupID> held;
    for (const auto& group : m_backend->Maps().groups->GetAllGroups())
        held.push_back(group->GetBackendID());

    std::vector<PListGroupID> kept;
    for (const auto& parsed : groups)
    {
        const PListGroupData data = ToGroupData(parsed);
        // The refresh is tried first and its result tells whether the group counts as kept.
        // Creation happens only if the map has no group under the id, which avoids a second
        // element for it.
        if (m_backend->RefreshGroupAndForward(data, parsed.keyBlob))
            kept.push_back(data.GetID());
        else if (!m_backend->Maps().groups->GetGroup(data.GetID()))
            m_backend->AddGroupAndForward(PListGroup::Create(m_helpers->groupDependency, data, parsed.keyBlob),
                                          nullptr);
    }

    // The ids were collected earlier, so the map is asked again before each removal and an id that
    // has gone in the meantime is passed over.
    for (const auto& id : LoadIdsToRemove(std::move(held), std::move(kept)))
        if (m_backend->Maps().groups->GetGroup(id))
            m_backend->RemoveGroupAndForward(id, DisposeReasonDeletedByServer, nullptr);
}

// Refreshes held computers one by one but gathers new ones and adds them in a single batch after
// the loop. Removal follows the batch.
void PartnerListLoader::UpdateComputers(const std::vector<qxpartnerlistparser::ParsedBuddy>& computers)
{
    std::vector<PListComputerID> held;
    for (const auto& computer : m_backend->Maps().computers->GetAllComputers())
        held.push_back(computer->GetBackendData().GetID());

    std::vector<PListComputerID> kept;
    std::vector<PListComputerData> added;
    // Maps the id of a new computer to its index in added. An index stays valid when the vector
    // grows, which a pointer or iterator would not.
    std::map<PListComputerID, std::size_t> addedAt;
    for (const auto& parsed : computers)
    {
        PListComputerData data = ToComputerData(parsed);
        // Called for each record, held or new, and before RefreshIfChanged gives the element the
        // new data.
        m_backend->MoveComputerIfNeeded(data);
        if (const auto computer = m_backend->Maps().computers->GetComputer(data.GetID()))
        {
            computer->RefreshIfChanged(data);
            kept.push_back(data.GetID());
            continue;
        }
        // A new computer listed twice is made once, with its last record:
        // a second element under the same id would be refused by the maps
        // yet stay registered for the computer's commands.
        const auto slot = addedAt.emplace(data.GetID(), added.size());
        // emplace leaves an existing entry alone and returns it. For new ids 4, 6, 4 the first two
        // take slots 0 and 1; the third finds slot 0 and overwrites it, so the batch has two
        // entries. The id was read before the move empties data.
        if (slot.second)
            added.push_back(std::move(data));
        else
            added[slot.first->second] = std::move(data);
    }

    // Also without new computers: the GUI side then hears an empty batch.
    m_backend->AddComputersAndForward(added);

    for (const auto& id : LoadIdsToRemove(std::move(held), std::move(kept)))
        if (m_backend->Maps().computers->GetComputer(id))
            m_backend->RemoveComputerAndForward(id, DisposeReasonDeletedByServer, nullptr);
}

// Follows the same plan as the computers, except that new contacts are added inside the loop, one
// call each, instead of as a batch.
void PartnerListLoader::UpdateContacts(const std::vector<qxpartnerlistparser::ParsedBuddy>& contacts)
{
    std::vector<PListContactID> held;
    for (const auto& contact : m_backend->Maps().contacts->GetAllContacts())
        held.push_back(contact->GetBackendData().GetID());

    std::vector<PListContactID> kept;
    for (const auto& parsed : contacts)
    {
        const PListContactData data = ToContactData(parsed);
        m_backend->MoveContactIfNeeded(data);
        if (const auto contact = m_backend->Maps().contacts->GetContact(data.GetID()))
        {
            contact->RefreshIfChanged(data);
            // Only contacts that are already in the map get here. An id in kept that was never in
            // held is harmless, since the difference starts from held.
            kept.push_back(data.GetID());
            continue;
        }
        m_backend->AddContactAndForward(data);
    }

    for (const auto& id : LoadIdsToRemove(std::move(held), std::move(kept)))
        if (m_backend->Maps().contacts->GetContact(id))
            m_backend->RemoveContactAndForward(id, nullptr);
}

// Works with one set instead of two lists: it starts with all held ids and strikes out each one
// the list names. Held 1, 2, 3 and a list of 2, 3, 5 leave 1 to be removed, while 5 is created.
void PartnerListLoader::UpdateContactComputers(const std::vector<qxpartnerlistparser::ParsedContactComputer>& computers)
{
    std::set<PListContactComputerID> held;
    for (const auto& computer : m_backend->Maps().contactComputers->GetAllContactComputers())
        held.insert(computer->GetBackendData().GetID());

    for (const auto& parsed : computers)
    {
        const PListContactComputerData data = ToContactComputerData(parsed);
        // Erasing an id that is not in the set does nothing, so new computers and repeated records
        // need no special case.
        held.erase(data.GetID());
        if (const auto computer = m_backend->Maps().contactComputers->GetContactComputer(data.GetID()))
            computer->RefreshIfChanged(data);
        else
            m_backend->AddContactComputerAndForward(data, 1);
    }

    for (const auto& id : held)
        if (m_backend->Maps().contactComputers->GetContactComputer(id))
            m_backend->RemoveContactComputerAndForward(id);
}

// The generation must equal m_managedDeviceRequests when the answer arrives, or the answer is
// dropped. After two quick loads the counter is 2, so the answer to request 1 is ignored and only
// that to request 2 is applied. The flavour is tested here as well because the method is public
// and can be called without ApplyParseListResult.
void PartnerListLoader::InitAllManagedDevices(std::uint32_t generation)
{
    if (!qxversion::IsFlavour1_5_6_16_23_24_29())
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(L"PartnerList::InitAllManagedDevices(): DeviceManager not found",
                                 qxhelper::LogLevelError);
        return;
    }
    // The handlers hold this pointer, which keeps the loader alive while the request is pending.
    const boost::shared_ptr<PartnerListLoader> self = shared_from_this();
    const auto completion =
        boost::make_shared<RequestManagementInfosCommand::Completion>(m_dependency->GetBackendDispatcher(), self);
    completion->SetResultHandler(
        [self, generation](const std::vector<RequestManagementInfosCommand::ManagementInfo>& infos)
        {
            // A newer load has asked again: only its answer describes the
            // list as it stands.
            if (self->m_backend->IsDisposed() || generation != self->m_managedDeviceRequests)
                return;
            // A local copy of the map: entries are struck from it as records arrive, without
            // touching the backend's own map. What is left at the end had no record.
            auto computers = self->m_backend->Maps().computers->GetAllComputersByID();
            for (const auto& info : infos)
            {
                // Value 2 of a record is read as the computer id. With computers 10, 11, 12 and
                // records for 11, 99, 11, the first record is applied, the other two are logged,
                // and 10 and 12 are told that no information is available.
                const auto found = computers.find(PListComputerID(info.GetValue(2)));
                if (found == computers.end())
                {
                    // Also a second record for the same computer: the first
                    // one has been applied.
                    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
                        qxhelper::LogFormat(
                            boost::wformat(
                                L"PartnerList::InitAllManagedDevices: Got BuddyID that is not known as machine %1%") %
                                info.GetValue(2),
                            qxhelper::LogLevelError);
                    continue;
                }
                found->second->ManagedDeviceInfoArrived(info, IPListComputerBackend::Callback());
                computers.erase(found);
            }
            // An empty but successful answer therefore reaches every computer in the copy as not
            // available, unlike a failed request.
            for (const auto& rest : computers)
                rest.second->ManagedDeviceInfoNotAvailable();
        });
    // A failed request leaves every computer as it was; the command has
    // logged the failure.
    completion->SetErrorHandler([self](const qxguibackend::ErrorCode&) {});
    // Started only after both handlers are set, so no answer can arrive at a completion that lacks
    // them.
    boost::make_shared<RequestManagementInfosCommand>(m_dependency, completion)->Start();
}

} // namespace Detail
} // namespace qxpartnerlist

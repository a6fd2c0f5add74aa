/*
 * Brings the held list in line with the one the server sends. UpdatePartnerListFromCommand parses
 * a command, reports the counts to the login statistics and passes the result to
 * ApplyParseListResult. The update methods for groups, computers, contacts and contact computers
 * compare it with the backend maps, then refresh, create or remove elements. The add helpers
 * change the backend maps at once and post a closure that files the same elements in the GUI maps
 * and sends the signal. Completion is requested last, behind the closures of the load.
 * RequestListBuddies asks the server for a new list.
 */
#include "partnerlist/list/PartnerList.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PListComputerAddedSignalArgs.h"
#include "partnerlist/core/PListContactAddedSignalArgs.h"
#include "partnerlist/core/PListContactComputerAddedSignalArgs.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListContact.h"
#include "partnerlist/elements/PListContactComputer.h"
#include "partnerlist/elements/PListGroup.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{

using qxguibackend::Account::ILoginStatistics;

constexpr std::uint32_t kLoadStepGroups = 1;
constexpr std::uint32_t kLoadStepContacts = 2;
constexpr std::uint32_t kLoadStepComputers = 4;
constexpr std::uint32_t kLoadStepOnlineStates = 8;
constexpr std::uint32_t kLoadStepContactComputers = 16;
// The steps are single bits, and this is all of them together: 1 + 2 + 4 + 8 + 16 = 31. A further
// step would take the next free bit, 32, and raise this value to 63.
constexpr std::uint32_t kLoadAllSteps = 31;

// The 64-bit result lets the caller add two lengths without overflowing 32 bits.
std::uint64_t LoadParamLength(const qxhelper::BCommand& command, std::uint8_t id)
{
    return std::get<0>(command.GetParam(id));
}

// Held minus kept, both sorted in unsigned order of the id.
template <typename Id>
std::vector<Id> LoadIdsToRemove(std::vector<Id> held, std::vector<Id> kept)
{
    // std::set_difference needs both ranges sorted in the same order. With held {3, 5, 8} and kept
    // {5, 8, 8} it yields {3}: a repeated kept id does no harm. When kept is empty, all of held is
    // returned.
    std::sort(held.begin(), held.end());
    std::sort(kept.begin(), kept.end());
    std::vector<Id> gone;
    std::set_difference(held.begin(), held.end(), kept.begin(), kept.end(), std::back_inserter(gone));
    return gone;
}

} // namespace

// The constructor takes its arguments by position, and two swapped values of compatible types
// would still compile. A new field has to follow the constructor's order, here and in the
// converters below.
PListGroupData PartnerList::ToGroupData(const qxpartnerlistparser::ParsedGroup& group)
{
    return PListGroupData(PListGroupID(group.groupId), group.name, group.expandedState, group.shared, group.ownGroup,
                          group.value81, group.sharedPermissions, PListAccountID(group.value111), group.value82,
                          group.connectionData, group.ownerAccountId);
}

// Reads the same parsed type as ToContactData, but here buddyId becomes a computer id and there a
// contact id. No parsed field supplies the time argument, so it is passed as not_a_date_time.
PListComputerData PartnerList::ToComputerData(const qxpartnerlistparser::ParsedBuddy& computer)
{
    return PListComputerData(PListComputerID(computer.buddyId), PListMarrockID(computer.marrockId),
                             PListGroupID(computer.groupId), computer.alias,
                             PListOnlineStateDetails(computer.value40, computer.value113),
                             boost::posix_time::ptime(boost::posix_time::not_a_date_time), computer.encryptedPassword,
                             computer.encryptedNote, computer.onlineState, computer.value28, computer.value27,
                             computer.hadConnection, computer.connectionData);
}

PListContactData PartnerList::ToContactData(const qxpartnerlistparser::ParsedBuddy& contact)
{
    return PListContactData(contact.onlineState, contact.value28, contact.value27, contact.value52,
                            PListContactID(contact.buddyId), PListAccountID(contact.accountId), contact.alias,
                            contact.value33, contact.identifier, contact.value104, contact.connectionData,
                            contact.encryptedNote, PListGroupID(contact.groupId), contact.flag102, contact.value114,
                            contact.value117);
}

PListContactComputerData PartnerList::ToContactComputerData(const qxpartnerlistparser::ParsedContactComputer& computer)
{
    return PListContactComputerData(PListContactID(computer.contactId), PListMarrockID(computer.marrockId),
                                    computer.number, PListOnlineStateDetails(computer.value40, computer.value113),
                                    computer.value45, computer.onlineState);
}

void PartnerList::PostToGuiSide(std::function<void()> closure) const
{
    const auto invoker = m_dependency->GetGuiInvoker();
    // Without an invoker the closure is dropped after the log line, so neither the GUI maps nor
    // the observers hear of that change.
    if (!invoker)
    {
        qxhelper::LogAtLevel(qxhelper::LogLevelError, L"PartnerList::PostToGuiSide: no GUI invoker");
        return;
    }
    invoker->Post(std::move(closure));
}

void PartnerList::RequestListBuddies(const std::vector<std::uint8_t>& commandTypes)
{
    if (IsDisposed() || !HasAccountSessionData())
        return;

    // The first request found decides: a lost list request itself must not
    // start another one, or a server that does not answer would be asked for
    // ever.
    const auto decisive =
        std::find_if(std::begin(PartnerListWire::ListRequestTypes), std::end(PartnerListWire::ListRequestTypes),
                     [&commandTypes](std::uint8_t type)
                     { return std::find(commandTypes.begin(), commandTypes.end(), type) != commandTypes.end(); });
    // The search walks ListRequestTypes, not commandTypes: when several types match, the table's
    // order picks the decisive one, and the order of the argument does not matter. Finding no
    // match ends here too.
    if (decisive == std::end(PartnerListWire::ListRequestTypes) || *decisive == PartnerListWire::TypeListBuddies)
        return;

    const auto sender = m_dependency->GetCommandSender();
    if (!sender)
        return;

    qxhelper::LogAtLevel(qxhelper::LogLevelInfo, L"PartnerList::RequestListBuddies: started.");

    // The list itself comes back as a pushed type-8 command; the answer only
    // says the server took the request.
    qxhelper::BCommand request(PartnerListWire::TypeListBuddies);
    // The three callbacks write to the log and capture nothing, so they do not keep the list alive
    // and can run after it is gone.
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

void PartnerList::UpdatePartnerListFromCommand(const qxhelper::BCommand& command)
{
    qxhelper::LogAtLevel(qxhelper::LogLevelVerbose, L"PartnerList::UpdatePartnerListFromCommand: started.");

    const bool hasSessionData = HasAccountSessionData();
    const bool disposed = IsDisposed();
    // This state is only logged; the command is processed all the same. Testing the level first
    // avoids formatting a text that would not be written.
    if ((!hasSessionData || disposed) && qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
        qxhelper::LogFormat(boost::wformat(L"PartnerList::UpdatePartnerListFromCommand: accountSessionData %1% "
                                           L"disposed %2%") %
                                hasSessionData % disposed,
                            qxhelper::LogLevelWarning);

    // A command with neither list parameter skips the parsing and the counts but still reaches the
    // completion request at the end.
    if (command.HasParam(PartnerListWire::ParamList) || command.HasParam(PartnerListWire::ParamListMore))
    {
        // Stays empty when the parser throws, because the assignment below is then not reached.
        // The statistics then count zero items, and parsed keeps the empty result from being
        // applied.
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

        if (m_loginStatistics)
        {
            const auto groups = static_cast<std::int32_t>(result.groups.size());
            const auto contacts = static_cast<std::int32_t>(result.contacts.size());
            const auto computers = static_cast<std::int32_t>(result.computers.size());
            m_loginStatistics->AddRequestedItems(ILoginStatistics::ItemGroups, groups);
            m_loginStatistics->SetItemCount(ILoginStatistics::ItemGroups, groups);
            m_loginStatistics->AddRequestedItems(ILoginStatistics::ItemContacts, contacts);
            m_loginStatistics->SetItemCount(ILoginStatistics::ItemContacts, contacts);
            m_loginStatistics->AddRequestedItems(ILoginStatistics::ItemComputers, computers);
            m_loginStatistics->SetItemCount(ILoginStatistics::ItemComputers, computers);
            // Measures the raw parameters of the command, not the parsed items, so the size is
            // reported after a failed parse as well.
            m_loginStatistics->SetTransferredDataSize(LoadParamLength(command, PartnerListWire::ParamListMore) +
                                                      LoadParamLength(command, PartnerListWire::ParamList));
        }

        // A list that cannot be read says nothing about what the account
        // holds: applying its empty result would remove every element until
        // the next list, so the held list stays as it is.
        if (parsed)
            ApplyParseListResult(result, kLoadAllSteps);
    }

    // Requested after the changes, so its closure is queued behind those the load has posted, and
    // an invoker that runs closures in order delivers the elements before the completion signal. A
    // list that could not be parsed also leads here.
    RequestPartnerListComplete();
}

// The bits in steps choose the parts to apply: 5 would update groups (1) and computers (4) and
// leave the rest alone. A chosen part must be complete, because held groups, computers, contacts
// or contact computers that are missing from it are removed; an empty one clears its kind.
void PartnerList::ApplyParseListResult(const qxpartnerlistparser::ParseListResult& result, std::uint32_t steps)
{
    // Groups first, so that computers and contacts find their group's key.
    if (steps & kLoadStepGroups)
        UpdateGroups(result.groups);
    if (steps & kLoadStepComputers)
        UpdateComputers(result.computers);
    if (steps & kLoadStepContacts)
        UpdateContacts(result.contacts);
    if (steps & kLoadStepOnlineStates)
        UpdateOnlineComputers(result.onlineStates);
    // Follows the contacts, so that a new contact is in the backend map before its computers are
    // added.
    if (steps & kLoadStepContactComputers)
        UpdateContactComputers(result.contactComputers);

    // The managed devices are asked for their state once the list stands;
    // the counter lets their start tell a stale answer from the last one.
    if (qxversion::IsFlavour1_5_6_16_23_24_29() && m_dependency->IsDeviceManagementEnabled())
        InitAllManagedDevices(++m_managedDeviceRequests);
}

void PartnerList::UpdateGroups(const std::vector<qxpartnerlistparser::ParsedGroup>& groups)
{
    std::vector<PListGroupID> held;
    // A snapshot of the ids from before the loop. Groups added below are not in it, so the removal
    // at the end cannot take them out again.
    for (const auto& group : m_backend.groups->GetAllGroups())
        held.push_back(group->GetBackendID());

    std::vector<PListGroupID> kept;
    for (const auto& parsed : groups)
    {
        const PListGroupData data = ToGroupData(parsed);
        // A true result marks the group as kept. On false, an element is created just when the id
        // is not in the map, so a new group listed twice does not get two elements.
        if (RefreshGroupAndForward(data, parsed.keyBlob))
            kept.push_back(data.GetID());
        else if (!m_backend.groups->GetGroup(data.GetID()))
            AddGroupAndForward(PListGroup::Create(m_groupDependency, data, parsed.keyBlob), Done());
    }

    // Each id is looked up again because held is a snapshot: one that has left the map since is
    // skipped.
    for (const auto& id : LoadIdsToRemove(std::move(held), std::move(kept)))
        if (m_backend.groups->GetGroup(id))
            RemoveGroupAndForward(id, DisposeReasonDeletedByServer, Done());
}

void PartnerList::UpdateComputers(const std::vector<qxpartnerlistparser::ParsedBuddy>& computers)
{
    std::vector<PListComputerID> held;
    for (const auto& computer : m_backend.computers->GetAllComputers())
        held.push_back(computer->GetBackendData().GetID());

    std::vector<PListComputerID> kept;
    std::vector<PListComputerData> added;
    std::map<PListComputerID, std::size_t> addedAt;
    for (const auto& parsed : computers)
    {
        PListComputerData data = ToComputerData(parsed);
        // Called before the lookup, so that any move it makes comes ahead of the refresh with the
        // same record.
        MoveComputerIfNeeded(data);
        if (const auto computer = m_backend.computers->GetComputer(data.GetID()))
        {
            computer->RefreshIfChanged(data);
            // Only computers already held need an entry in kept. A new one was not in the map, so
            // its id is not in held and cannot come up for removal.
            kept.push_back(data.GetID());
            continue;
        }
        // A new computer listed twice is made once, with its last record:
        // a second element under the same id would be refused by the maps
        // yet stay registered for the computer's commands.
        const auto slot = addedAt.emplace(data.GetID(), added.size());
        // For new ids 7, 9, 7, the first record takes slot 0 and the second slot 1; the third
        // fails to insert and overwrites slot 0, so two computers are made. The map stores indexes
        // because pointers into the vector would dangle when it grows.
        if (slot.second)
            added.push_back(std::move(data));
        else
            added[slot.first->second] = std::move(data);
    }

    // Also without new computers: the GUI side then hears an empty batch.
    AddComputersAndForward(added);

    for (const auto& id : LoadIdsToRemove(std::move(held), std::move(kept)))
        if (m_backend.computers->GetComputer(id))
            RemoveComputerAndForward(id, DisposeReasonDeletedByServer, Done());
}

void PartnerList::UpdateContacts(const std::vector<qxpartnerlistparser::ParsedBuddy>& contacts)
{
    std::vector<PListContactID> held;
    for (const auto& contact : m_backend.contacts->GetAllContacts())
        held.push_back(contact->GetBackendData().GetID());

    std::vector<PListContactID> kept;
    for (const auto& parsed : contacts)
    {
        const PListContactData data = ToContactData(parsed);
        MoveContactIfNeeded(data);
        // A new contact enters the backend map within the loop, so a second record for its id
        // finds it here and refreshes it. Its id then lands in kept without being in held, which
        // the difference ignores.
        if (const auto contact = m_backend.contacts->GetContact(data.GetID()))
        {
            contact->RefreshIfChanged(data);
            kept.push_back(data.GetID());
            continue;
        }
        const auto contact = boost::make_shared<PListContact>(m_dependency, data);
        m_backend.contacts->AddContact(contact);
        // Each new contact gets its own closure and signal, whereas the new computers of a load
        // share one.
        ForwardAddContact(contact, Done());
    }

    for (const auto& id : LoadIdsToRemove(std::move(held), std::move(kept)))
        if (m_backend.contacts->GetContact(id))
            RemoveContactAndForward(id, Done());
}

void PartnerList::UpdateContactComputers(const std::vector<qxpartnerlistparser::ParsedContactComputer>& computers)
{
    std::set<PListContactComputerID> held;
    for (const auto& computer : m_backend.contactComputers->GetAllContactComputers())
        held.insert(computer->GetBackendData().GetID());

    for (const auto& parsed : computers)
    {
        const PListContactComputerData data = ToContactComputerData(parsed);
        // Works the other way round from the methods above: held starts with all ids and loses the
        // listed ones, so what remains was not in the list. Erasing an absent id does nothing,
        // which covers new and repeated entries.
        held.erase(data.GetID());
        if (const auto computer = m_backend.contactComputers->GetContactComputer(data.GetID()))
            computer->RefreshIfChanged(data);
        else
            AddContactComputerAndForward(data, 1);
    }

    for (const auto& id : held)
        if (m_backend.contactComputers->GetContactComputer(id))
            RemoveContactComputerAndForward(id);
}

void PartnerList::AddComputersAndForward(const std::vector<PListComputerData>& records)
{
    std::vector<boost::shared_ptr<PListComputer>> created;
    created.reserve(records.size());
    for (const auto& record : records)
    {
        auto computer = PListComputer::Create(m_computerDependency, record);
        // The backend map gets the element now and the GUI map gets the same object later, when
        // the closure runs. Until then the two sides differ.
        m_backend.computers->AddComputer(computer);
        created.push_back(std::move(computer));
    }

    // The strong pointer keeps the list alive until the closure has run. It needs a list already
    // owned by a shared pointer, so this cannot be called from the constructor.
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    PostToGuiSide(
        [self, created]()
        {
            PListComputerAddedSignalArgs args;
            for (const auto& computer : created)
            {
                self->m_gui.computers->AddComputer(computer);
                args.Add(computer);
            }
            // Sent after the whole batch is in the GUI map, so an observer told of one new
            // computer can already look up the others.
            self->m_computerAdded(args);
        });
}

void PartnerList::AddComputerAndForward(const boost::shared_ptr<PListComputer>& computer, const Done& completion)
{
    m_backend.computers->AddComputer(computer);
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    PostToGuiSide(
        [self, computer, completion]()
        {
            self->m_gui.computers->AddComputer(computer);
            // Placed between map and signal: the completion can look the computer up, and it has
            // run before the observers hear of it.
            if (completion)
                completion();
            self->m_computerAdded(PListComputerAddedSignalArgs(computer));
        });
}

// The flag is not read here but handed on to the added signal; UpdateContactComputers passes 1.
void PartnerList::AddContactComputerAndForward(const PListContactComputerData& record, std::uint32_t flag)
{
    const auto computer = boost::make_shared<PListContactComputer>(m_dependency, record);
    m_backend.contactComputers->AddContactComputer(computer);
    const boost::shared_ptr<PartnerList> self = shared_from_this();
    PostToGuiSide(
        [self, computer, flag]()
        {
            self->m_gui.contactComputers->AddContactComputer(computer);
            self->m_contactComputerAdded(PListContactComputerAddedSignalArgs(computer, flag));
        });
}

void PartnerList::AddAndForwardContactAndContactComputers(
    const PListContactData& contact, const std::vector<PListContactComputerData>& computers,
    const std::function<void(const boost::shared_ptr<PListContact>&)>& callback)
{
    const auto element = boost::make_shared<PListContact>(m_dependency, contact);
    // The contact and all its computers enter the backend maps before anything is posted. One
    // closure then files them together on the GUI side, so the callback finds the contact with its
    // computers in place.
    m_backend.contacts->AddContact(element);
    std::vector<boost::shared_ptr<PListContactComputer>> elements;
    elements.reserve(computers.size());
    for (const auto& record : computers)
    {
        auto computer = boost::make_shared<PListContactComputer>(m_dependency, record);
        m_backend.contactComputers->AddContactComputer(computer);
        elements.push_back(std::move(computer));
    }

    const boost::shared_ptr<PartnerList> self = shared_from_this();
    PostToGuiSide(
        [self, element, elements, callback]()
        {
            self->m_gui.contacts->AddContact(element);
            for (const auto& computer : elements)
                self->m_gui.contactComputers->AddContactComputer(computer);
            if (callback)
                callback(element);
            // The contact's signal is the only one sent here; the computers that came with it are
            // not announced separately.
            self->m_contactAdded(PListContactAddedSignalArgs(element));
        });
}

void PartnerList::RequestPartnerListComplete()
{
    // Once the flag is set, a later load only counts for the statistics and posts nothing.
    if (m_listCompleteFlag)
    {
        if (m_loginStatistics)
            m_loginStatistics->PartnerListDisplayed(false);
        return;
    }

    // Weak, unlike in the add helpers: a pending completion does not keep the list alive, and if
    // the list is gone the closure ends with neither signal nor statistics.
    const boost::weak_ptr<PartnerList> weak = shared_from_this();
    PostToGuiSide(
        [weak]()
        {
            const auto self = weak.lock();
            if (!self)
                return;
            // A second load may have posted before the first closure ran:
            // the list is complete once per list, never again.
            if (self->m_listCompleteFlag.exchange(true))
            {
                if (self->m_loginStatistics)
                    self->m_loginStatistics->PartnerListDisplayed(false);
                return;
            }
            // The observers run within this call, so the statistics hear of the displayed list
            // after they have returned.
            self->m_listComplete();
            if (self->m_loginStatistics)
                self->m_loginStatistics->PartnerListDisplayed(true);
        });
}

} // namespace Detail
} // namespace qxpartnerlist

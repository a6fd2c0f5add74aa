// The handler of pushed partner-list commands over a recording list: what it
// registers for, where each command type goes, which commands it refuses and
// with which log line, and how long it holds the list.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "foundation/commands/BCommand.h"
#include "partnerlist/commands/BuddyProviderCommandHandler.h"
#include "partnerlist/commands/PartnerListCommandHandler.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/IPListContactComputerBackend.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/IPartnerListBackend.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RegistrationRecordingIpc.h"

using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::BuddyProviderCommandHandler;
using qxpartnerlist::Detail::IPartnerListBackend;
using qxpartnerlist::Detail::IPListComputerBackend;
using qxpartnerlist::Detail::IPListContactBackend;
using qxpartnerlist::Detail::IPListContactComputerBackend;
using qxpartnerlist::Detail::IPListGroupBackend;
using qxpartnerlist::Detail::PartnerListCommandHandler;

namespace
{

using Journal = std::vector<std::string>;

// The decimal command type that ends most journal entries, such as the 12 in "group 5
// ReceivedRenameGroup 12".
std::string Type(const qxhelper::BCommand& command) { return std::to_string(command.GetCommandType()); }

// ---- elements that write what reached them into the list's journal ---------

class JournalGroup : public IPListGroupBackend
{
public:
    // Keeps a reference to the list's journal, so all elements write into one sequence. An element
    // must not outlive its list.
    JournalGroup(std::uint32_t id, Journal& journal) : m_id(id), m_journal(journal) {}

    // The getters of this class return empty values. Only the five Received methods write, so a
    // call to any other member leaves no trace in the journal.
    qxpartnerlist::RemoteSettingsPolicy GetQXClientRemoteSettingsPolicy() const override { return {}; }
    std::int32_t GetQXClientSettingsPolicyState() const override { return 0; }
    PListGroupID GetBackendID() const override { return PListGroupID(m_id); }
    bool HasExpandedFlagChanged() const override { return false; }
    bool IsBackendExpanded() const override { return false; }
    void ReceivedRenameGroup(const qxhelper::BCommand& c) override { Note("ReceivedRenameGroup", c); }
    void ReceivedSharedGroupPermissionChange(const qxhelper::BCommand& c) override
    {
        Note("ReceivedSharedGroupPermissionChange", c);
    }
    void ReceivedChangeGroupProperties(const qxhelper::BCommand& c) override
    {
        Note("ReceivedChangeGroupProperties", c);
    }
    void ReceivedGroupShared(const qxhelper::BCommand& c) override { Note("ReceivedGroupShared", c); }
    void ReceivedSetGroupKey(const qxhelper::BCommand& c) override { Note("ReceivedSetGroupKey", c); }
    void Dispose() override {}
    void Refresh(const qxpartnerlist::Detail::PListGroupData&) override {}
    bool DiffersFrom(const qxpartnerlist::Detail::PListGroupData&) const override { return false; }
    bool RefreshIfChanged(const qxpartnerlist::Detail::PListGroupData&) override { return false; }
    void EmitGroupChanged() override {}
    PListAccountID GetBackendValue111() const override { return {}; }
    std::uint32_t GetBackendOwnerAccountID() const override { return 0; }
    const qxpartnerlist::Detail::PListGroupData& GetBackendData() const override { return m_data; }
    const qxpartnerlist::Detail::PListGroupData& GetGuiData() const override { return m_data; }
    boost::shared_ptr<qxpartnerlist::IPListGroup> GetGroup() override { return {}; }

private:
    // Writes for example "group 5 ReceivedRenameGroup 12". It appends directly and not through
    // RecordingList::Note, so entries of elements never carry the "OFF " mark.
    void Note(const char* what, const qxhelper::BCommand& c)
    {
        m_journal.push_back("group " + std::to_string(m_id) + " " + what + " " + Type(c));
    }
    std::uint32_t m_id;
    // Belongs to the RecordingList, which declares it before its element maps and so destroys it
    // after them.
    Journal& m_journal;
    qxpartnerlist::Detail::PListGroupData m_data;
};

// Same pattern as JournalGroup: the three Apply methods that take a command write to the journal,
// and the other overrides do nothing or return empty values.
class JournalComputer : public IPListComputerBackend
{
public:
    JournalComputer(std::uint32_t id, Journal& journal) : m_id(id), m_journal(journal) {}

    boost::shared_ptr<qxpartnerlist::IPListComputer> GetComputer() override { return {}; }
    std::wstring GetBackendPassword() const override { return {}; }
    std::wstring GetBackendNotes() const override { return {}; }
    const qxpartnerlist::Detail::PListComputerData& GetBackendData() const override { return m_data; }
    const qxpartnerlist::Detail::PListComputerData& GetGuiData() const override { return m_data; }
    void Dispose(qxpartnerlist::Detail::DisposeReason) override {}
    void SetGuiGroupID(const PListGroupID&) override {}
    void SetGuiEncryptedPassword(const qxhelper::ByteArrayTuple&) override {}
    void SetBackendEncryptedPassword(const qxhelper::ByteArrayTuple&) override {}
    void SetGuiEncryptedNote(const qxhelper::ByteArrayTuple&) override {}
    void SetBackendEncryptedNote(const qxhelper::ByteArrayTuple&) override {}
    void SetBackendGroupID(const PListGroupID&, qxpartnerlist::Detail::MoveReason,
                           const boost::optional<unsigned int>&) override
    {
    }
    void EmitComputerChanged(bool) override {}
    void OnFrontendAccess() const override {}
    boost::signals2::connection RegisterPasswordChangedSlot(const PasswordChangedHandler&) override { return {}; }
    void ApplyRenameBuddy(const qxhelper::BCommand& c) override { Note("ApplyRenameBuddy", c); }
    void ApplyChangeBuddyProperties(const qxhelper::BCommand& c) override { Note("ApplyChangeBuddyProperties", c); }
    void ApplyOnlineStateChange(const qxhelper::BCommand& c) override { Note("ApplyOnlineStateChange", c); }
    void UpdateOnlineState(const boost::optional<unsigned int>&, const boost::optional<unsigned int>&,
                           const boost::optional<unsigned int>&, bool) override
    {
    }
    void SetLocalFlag(bool) override {}
    void Refresh(const qxpartnerlist::Detail::PListComputerData&) override {}
    bool NeedsRefresh(const qxpartnerlist::Detail::PListComputerData&) const override { return false; }
    bool RefreshIfChanged(const qxpartnerlist::Detail::PListComputerData&) override { return false; }
    void OnSessionChanged() override {}
    void ManagedDeviceInfoArrived(const qxhelper::ManagedDeviceCommands::ManagementInfo&, const Callback&) override {}
    void ManagedDeviceInfoNotAvailable() override {}
    void RequestManagementInfo(const Callback&) override {}
    void AddManagerToDevice(const PListAccountID&) override {}
    void ResyncManagedDevice() override {}

private:
    // The leading "computer" matters, because computer 7 and contact 7 share their number and the
    // tests must see which of them was reached.
    void Note(const char* what, const qxhelper::BCommand& c)
    {
        m_journal.push_back("computer " + std::to_string(m_id) + " " + what + " " + Type(c));
    }
    std::uint32_t m_id;
    Journal& m_journal;
    qxpartnerlist::Detail::PListComputerData m_data;
};

// Writes for the rename and the property change only, the two commands that can go to a computer
// or to a contact.
class JournalContact : public IPListContactBackend
{
public:
    JournalContact(std::uint32_t id, Journal& journal) : m_id(id), m_journal(journal) {}

    boost::shared_ptr<qxpartnerlist::IPListContact> GetContact() override { return {}; }
    std::wstring GetBackendNotes() const override { return {}; }
    const qxpartnerlist::Detail::PListContactData& GetGuiData() const override { return m_data; }
    const qxpartnerlist::Detail::PListContactData& GetBackendData() const override { return m_data; }
    void ApplyRenameBuddy(const qxhelper::BCommand& c) override { Note("ApplyRenameBuddy", c); }
    void ApplyChangeBuddyProperties(const qxhelper::BCommand& c) override { Note("ApplyChangeBuddyProperties", c); }
    void Dispose() override {}
    void SetBackendGroupID(PListGroupID) override {}
    void SetGuiGroupID(PListGroupID) override {}
    void SetBackendEncryptedNote(const qxhelper::ByteArrayTuple&) override {}
    void SetGuiEncryptedNote(const qxhelper::ByteArrayTuple&) override {}
    void Refresh(const qxpartnerlist::Detail::PListContactData&) override {}
    bool DiffersFrom(const qxpartnerlist::Detail::PListContactData&) const override { return false; }
    bool RefreshIfChanged(const qxpartnerlist::Detail::PListContactData&) override { return false; }
    void EmitContactChanged() override {}

private:
    // Gives for example "contact 8 ApplyRenameBuddy 13".
    void Note(const char* what, const qxhelper::BCommand& c)
    {
        m_journal.push_back("contact " + std::to_string(m_id) + " " + what + " " + Type(c));
    }
    std::uint32_t m_id;
    Journal& m_journal;
    qxpartnerlist::Detail::PListContactData m_data;
};

// Known by a pair, the contact and a number, and not by one id like the other elements.
// ApplyOnlineStateDetails and ApplyOnlineState are kept apart in the journal, since type 9 leads
// to the first and type 33 to the second.
class JournalContactComputer : public IPListContactComputerBackend
{
public:
    JournalContactComputer(PListContactComputerID id, Journal& journal) : m_id(id), m_journal(journal) {}

    boost::shared_ptr<qxpartnerlist::IPListContactComputer> GetContactComputer() override { return {}; }
    const qxpartnerlist::Detail::PListContactComputerData& GetGuiData() const override { return m_data; }
    const qxpartnerlist::Detail::PListContactComputerData& GetBackendData() const override { return m_data; }
    void ApplyOnlineStateDetails(const qxhelper::BCommand& c) override { Note("ApplyOnlineStateDetails", c); }
    void ApplyOnlineState(const qxhelper::BCommand& c) override { Note("ApplyOnlineState", c); }
    void Refresh(const qxpartnerlist::Detail::PListContactComputerData&) override {}
    bool DiffersFrom(const qxpartnerlist::Detail::PListContactComputerData&) const override { return false; }
    bool RefreshIfChanged(const qxpartnerlist::Detail::PListContactComputerData&) override { return false; }

private:
    void Note(const char* what, const qxhelper::BCommand& c)
    {
        // Written as contact/number, for example "contact computer 8/2 ApplyOnlineState 33".
        m_journal.push_back("contact computer " + std::to_string(m_id.GetContactID().GetValue()) + "/" +
                            std::to_string(m_id.GetNumber()) + " " + what + " " + Type(c));
    }
    PListContactComputerID m_id;
    Journal& m_journal;
    qxpartnerlist::Detail::PListContactComputerData m_data;
};

// ---- the list --------------------------------------------------------------

// Holds group 5, computer 7, contact 7 (the same number as the computer),
// contact 8 and the contact computers 8/2 and 9/2; the session is 99 and
// connected. Every list operation the handler calls goes into the journal.
class RecordingList : public IPartnerListBackend
{
public:
    // The journal also lands in *finalJournal when the list goes, for tests
    // that let the handler hold the last reference.
    ~RecordingList() override
    {
        // The body runs before the members are destroyed, so the journal is still complete here.
        // The target has to outlive the list.
        if (finalJournal)
            *finalJournal = journal;
    }
    RecordingList()
    {
        // Each element gets the address of this list's own journal, so a RecordingList must not be
        // copied: the copy's elements would write into the first one.
        groups[5] = boost::make_shared<JournalGroup>(5, journal);
        computers[7] = boost::make_shared<JournalComputer>(7, journal);
        contacts[7] = boost::make_shared<JournalContact>(7, journal);
        contacts[8] = boost::make_shared<JournalContact>(8, journal);
        // Number 2 exists under two contacts, so a lookup by number finds two entries. Contact 9
        // itself is not in contacts; only its contact computer is.
        for (const std::uint32_t contact : {8u, 9u})
        {
            const PListContactComputerID id(PListContactID(contact), 2);
            contactComputers.push_back({id, boost::make_shared<JournalContactComputer>(id, journal)});
        }
    }

    // No test expects this entry or those of the next few methods, so a stray call shows up as a
    // journal mismatch.
    void SendChangedGroupExpandedFlags() override { Note("SendChangedGroupExpandedFlags"); }
    void NotifyComputersOfSessionChange() override { Note("NotifyComputersOfSessionChange"); }
    void HandleSessionStartCommand(const qxhelper::BCommand&) override { Note("HandleSessionStartCommand"); }
    void AddNotifications() override { Note("AddNotifications"); }
    void RemoveNotifications() override { Note("RemoveNotifications"); }
    void RemoveNotifications(const std::vector<std::uint32_t>&) override { Note("RemoveNotifications"); }

    // Null for an unknown id, which is what makes the handler write its "not found" line.
    boost::shared_ptr<IPListGroupBackend> GetBackendGroup(PListGroupID id) const override
    {
        const auto found = groups.find(id.GetValue());
        return found == groups.end() ? nullptr : found->second;
    }
    boost::shared_ptr<IPListContactBackend> GetBackendContact(PListContactID id) const override
    {
        const auto found = contacts.find(id.GetValue());
        return found == contacts.end() ? nullptr : found->second;
    }
    boost::shared_ptr<IPListComputerBackend> GetBackendComputer(PListComputerID id) const override
    {
        const auto found = computers.find(id.GetValue());
        return found == computers.end() ? nullptr : found->second;
    }
    std::vector<boost::shared_ptr<IPListComputerBackend>> GetBackendComputersByMarrockID(
        const PListMarrockID&) const override
    {
        return {};
    }
    std::vector<boost::shared_ptr<IPListContactBackend>> GetBackendContactsByAccountID(PListAccountID) const override
    {
        return {};
    }

    // Methods that receive the shared pointer go through NoteShared, which also keeps it, so a
    // test can check that the very same command object arrived.
    void ReceivedMoveBuddy(const CommandPtr& c) override { NoteShared("ReceivedMoveBuddy", c); }
    void ReceivedDeleteGroup(const CommandPtr& c) override { NoteShared("ReceivedDeleteGroup", c); }
    void ReceivedBuddyList(const CommandPtr& c) override { NoteShared("ReceivedBuddyList", c); }
    void ReceivedDeleteBuddy(const qxhelper::BCommand& c) override { Note("ReceivedDeleteBuddy " + Type(c)); }
    // Lists the computers by id but only counts groups and contacts. Computer 41 alone gives
    // "ReceivedAddBuddy groups 0 computers 41 contacts 0"; with nothing parsed, no id stands
    // between "computers" and "contacts".
    void ReceivedAddBuddy(const qxpartnerlistparser::ParseListResult& parsed) override
    {
        std::string text = "ReceivedAddBuddy groups " + std::to_string(parsed.groups.size()) + " computers";
        for (const auto& computer : parsed.computers)
            text += " " + std::to_string(computer.buddyId);
        text += " contacts " + std::to_string(parsed.contacts.size());
        Note(text);
    }
    void ReceivedAddGroup(const qxhelper::BCommand& c) override { Note("ReceivedAddGroup " + Type(c)); }
    void IgnoreReceivedCommand(const CommandPtr& c) override { NoteShared("IgnoreReceivedCommand", c); }
    // The state is unsigned, so a value below 0 shows up wrapped, as in the type 9 case without
    // 25.
    void ReceivedContactComputerOnline(const qxhelper::BCommand& c, std::uint32_t state) override
    {
        Note("ReceivedContactComputerOnline " + Type(c) + " state " + std::to_string(state));
    }
    void ReceivedContactComputerOffline(const PListContactComputerID& id, std::uint32_t state) override
    {
        Note("ReceivedContactComputerOffline " + std::to_string(id.GetContactID().GetValue()) + "/" +
             std::to_string(id.GetNumber()) + " state " + std::to_string(state));
    }

    // Sets the flag and writes nothing, so a test can dispose the list and still expect an empty
    // journal.
    void Dispose() override { disposed = true; }
    bool IsDisposed() const override { return disposed; }
    bool HasAccountSessionData() const override { return hasSessionData; }
    std::uint32_t GetSessionId() const override { return sessionId; }
    bool IsSessionConnected() const override { return connected; }
    void InitAccountSession() override { Note("InitAccountSession"); }

    // Keeps the order of contactComputers; the type 33 case expects 8/2 before 9/2.
    std::vector<boost::shared_ptr<IPListContactComputerBackend>> GetBackendContactComputersByNumber(
        std::uint32_t number) const override
    {
        std::vector<boost::shared_ptr<IPListContactComputerBackend>> out;
        for (const auto& entry : contactComputers)
            if (entry.first.GetNumber() == number)
                out.push_back(entry.second);
        return out;
    }
    // Compares the whole id: 8/3 is not found although contact 8 and other numbers exist.
    boost::shared_ptr<IPListContactComputerBackend> GetBackendContactComputer(
        const PListContactComputerID& id) const override
    {
        for (const auto& entry : contactComputers)
            if (entry.first == id)
                return entry.second;
        return nullptr;
    }
    // Null once a test resets the member; the handler then has nowhere to post and refuses the
    // command.
    boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const override { return dispatcher; }
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetSelf() override { return {}; }
    bool ShouldRecordCommand(const qxhelper::BCommand&) const override { return false; }

    // Every entry written from off the backend dispatcher is marked.
    void Note(const std::string& what)
    {
        // The mark makes a call from the wrong thread fail the plain text comparison, without a
        // check of its own in each test. A list without a dispatcher is marked too.
        journal.push_back(dispatcher && dispatcher->IsCurrent() ? what : "OFF " + what);
    }
    void NoteShared(const std::string& what, const CommandPtr& c)
    {
        Note(what + " " + Type(*c));
        // Only the latest command is kept, which is enough for tests that deliver one.
        lastShared = c;
    }

    // Has to stay above the element maps: members are destroyed in reverse order, and the elements
    // refer to it.
    Journal journal;
    // Null unless a test wants the entries after the list is gone.
    Journal* finalJournal = nullptr;
    CommandPtr lastShared;
    // Runs nothing until a test calls RunAll, which separates the hand-over from the handling.
    // Queued closures hold the list and the list holds the dispatcher, so a queue that never runs
    // keeps both alive.
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    // Together with the next three members, the state the handler checks before it handles a
    // command. The defaults pass every check; a test changes what it wants refused.
    bool disposed = false;
    bool hasSessionData = true;
    bool connected = true;
    std::uint32_t sessionId = 99;
    std::map<std::uint32_t, boost::shared_ptr<JournalGroup>> groups;
    std::map<std::uint32_t, boost::shared_ptr<JournalComputer>> computers;
    std::map<std::uint32_t, boost::shared_ptr<JournalContact>> contacts;
    // A vector and not a map, so that the order of the entries is the one they were added in.
    std::vector<std::pair<PListContactComputerID, boost::shared_ptr<JournalContactComputer>>> contactComputers;
};

// A pushed command: class 3, the type, u32 parameters.
qxhelper::BCommandPtr Push(std::uint8_t type, const std::map<std::uint8_t, std::uint32_t>& values = {})
{
    // Sets no 22 unless the caller passes one; the handler takes a command without a session id.
    auto command = boost::make_shared<qxhelper::BCommand>(type);
    command->SetCommandClass(3);
    // Each value becomes a four-byte parameter. The map sorts by tag and allows a tag once, so a
    // wrong-sized or raw parameter has to be added by the test itself.
    for (const auto& value : values)
        command->AddParamValue(value.first, value.second);
    return command;
}

// A fragment of the list with one computer record: marker 19, then 18 = id,
// 17 = group, 7 = Marrock ID.
qxhelper::BCommandPtr FragmentPush(std::uint8_t type, std::uint32_t computer)
{
    // Starts with the record marker; the three fields that follow take nine bytes each, 28 bytes
    // in all.
    std::vector<std::uint8_t> bytes{19};
    for (const auto& field : std::vector<std::pair<std::uint8_t, std::uint32_t>>{{18, computer}, {17, 5}, {7, 123}})
    {
        // A field is its tag, then the length 4, then the value, both numbers as four
        // little-endian bytes. Computer 41 therefore reads 18, 4 0 0 0, 41 0 0 0.
        bytes.push_back(field.first);
        for (const std::uint32_t value : {4u, field.second})
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    auto command = Push(type);
    // The parameter the handler reads the fragment from, for type 6 as well as for 111.
    command->AddParam(15, bytes.data(), bytes.size());
    return command;
}

// The list and a handler bound to it, as the account client leaves them.
struct Bound
{
    // Declared before the handler, so the handler goes first at the end. Tests reach the journal
    // and the state switches through this pointer.
    boost::shared_ptr<RecordingList> list = boost::make_shared<RecordingList>();
    // No link is passed: the tests play its part and call HandleIpcCommand themselves.
    std::shared_ptr<PartnerListCommandHandler> handler = PartnerListCommandHandler::Create(nullptr);

    Bound() { handler->SetPartnerList(list); }

    // Hands the command over as the link would and runs the backend side.
    bool Deliver(const qxhelper::BCommandPtr& command)
    {
        // This is the answer to the link and only says that the command was queued. It stays true
        // for commands the backend side drops later, so tests look at the journal for the effect.
        const bool taken = handler->HandleIpcCommand(command);
        list->dispatcher->RunAll();
        return taken;
    }
};

// What a log line has in front of its text at each level. Tests search for mark and text together,
// so a message logged at another level does not match.
const std::string kMarkInfo = "   ";
const std::string kMarkVerbose = "+  ";
const std::string kMarkWarning = "!  ";
const std::string kMarkError = "!! ";

// The log lines that carry the text, whatever their time stamp.
std::vector<std::string> LinesWith(const qxtestlog::LogCapture& log, const std::string& text)
{
    // Returns the matching lines rather than a yes or no, so tests can require exactly one. Two
    // cases below expect the same line, which works because each calls Mark first.
    std::vector<std::string> out;
    for (const std::string& line : log.Lines())
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    return out;
}

} // namespace

// ---- what the handlers ask the link for ------------------------------------

TEST(PartnerListCommandHandler, RegistersForTheTwentyTypesOfClass3AtPriority4)
{
    const std::set<std::uint8_t> twenty{6, 7, 8, 9, 10, 11, 12, 13, 14, 19, 25, 33, 70, 86, 87, 93, 111, 112, 140, 141};
    // Built directly and without a link, since listing the types needs neither.
    PartnerListCommandHandler handler;
    qxinterprocessbase::HandledCommands handled;
    handler.GetHandledCommands(handled);
    // Nested as class, then priority, then types: everything is under class 3 and priority 4.
    EXPECT_EQ(handled, (qxinterprocessbase::HandledCommands{{3, {{4, twenty}}}}));

    auto ipc = std::make_shared<qxpeers::RegistrationRecordingIpc>();
    // Create does the registering, once and with the same set as GetHandledCommands.
    const auto created = PartnerListCommandHandler::Create(ipc);
    ASSERT_EQ(ipc->registrations.size(), 1u);
    EXPECT_EQ(ipc->registrations[0].commandClass, 3);
    EXPECT_EQ(ipc->registrations[0].types, twenty);
    EXPECT_EQ(ipc->registrations[0].handler.priority, 4);
    // The registration holds the handler weakly, so created must still be alive for lock() to
    // return it.
    EXPECT_EQ(ipc->registrations[0].handler.handler.lock(), created);
}

TEST(BuddyProviderCommandHandler, AsksForNothingAndRunsItsNotificationOnlyForClass26Type123)
{
    auto ipc = std::make_shared<qxpeers::RegistrationRecordingIpc>();
    const auto handler = BuddyProviderCommandHandler::Create(ipc);
    // Stays empty: unlike the partner list handler, this one neither lists types nor registers
    // itself with the link in Create.
    qxinterprocessbase::HandledCommands handled;
    handler->GetHandledCommands(handled);
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(ipc->registrations.empty());

    // Builds a command of any class, which Push cannot do, as it fixes the class to 3.
    const auto command = [](std::uint8_t commandClass, std::uint8_t type)
    {
        auto c = boost::make_shared<qxhelper::BCommand>(type);
        c->SetCommandClass(commandClass);
        return c;
    };
    // Without a notification the command is still the handler's.
    EXPECT_TRUE(handler->HandleCommand(command(26, 123)));
    int notified = 0;
    handler->SetNotification([&notified] { ++notified; });
    // Goes in through HandleIpcCommand, the other calls through HandleCommand; both lead to the
    // same notification.
    EXPECT_TRUE(handler->HandleIpcCommand(command(26, 123)));
    // The right class with a wrong type, the right type with a wrong class, and no command at all:
    // each is refused without a notification.
    EXPECT_FALSE(handler->HandleCommand(command(26, 124)));
    EXPECT_FALSE(handler->HandleCommand(command(3, 123)));
    EXPECT_FALSE(handler->HandleCommand(nullptr));
    // Four of the six calls could not notify, and the first matching one came before a
    // notification was set. It is not made up for later, which leaves one.
    EXPECT_EQ(notified, 1);
}

// ---- where each command goes ----------------------------------------------

TEST(PartnerListCommandHandler, EachTypeReachesItsReceiverOnTheBackendDispatcher)
{
    struct Case
    {
        const char* name;
        qxhelper::BCommandPtr command;
        // The whole journal, so an additional call fails the case just like a missing one. Empty
        // means that the command is taken and nothing is called.
        Journal expected;
    };
    // Type 9 looks for a computer with the id in 18 first. Otherwise contact and number, 18 and
    // 26, name a contact computer, and 25 minus 1 is its state. Held 8/2 with 25 = 1 goes offline
    // with state 0, and with 25 = 3 it gets the details. Unknown 8/3 with 25 = 3 comes online with
    // state 2, and with 25 = 1 nothing happens. Without 25 the value reads 0, and 0 - 1 wraps to
    // 4294967295.
    const Case cases[] = {
        {"6: the fragment, read", FragmentPush(6, 41), {"ReceivedAddBuddy groups 0 computers 41 contacts 0"}},
        {"111: the same", FragmentPush(111, 42), {"ReceivedAddBuddy groups 0 computers 42 contacts 0"}},
        {"7", Push(7, {{18, 7}}), {"ReceivedDeleteBuddy 7"}},
        {"8", Push(8), {"ReceivedBuddyList 8"}},
        {"10", Push(10, {{17, 6}}), {"ReceivedAddGroup 10"}},
        {"112", Push(112, {{17, 6}}), {"ReceivedAddGroup 112"}},
        {"11", Push(11, {{18, 7}, {17, 5}}), {"ReceivedMoveBuddy 11"}},
        {"14", Push(14, {{17, 5}}), {"ReceivedDeleteGroup 14"}},
        {"19", Push(19), {"IgnoreReceivedCommand 19"}},
        {"12: the group", Push(12, {{17, 5}}), {"group 5 ReceivedRenameGroup 12"}},
        {"70", Push(70, {{17, 5}}), {"group 5 ReceivedChangeGroupProperties 70"}},
        {"86", Push(86, {{17, 5}}), {"group 5 ReceivedGroupShared 86"}},
        {"87", Push(87, {{17, 5}}), {"group 5 ReceivedSharedGroupPermissionChange 87"}},
        {"93", Push(93, {{17, 5}}), {"group 5 ReceivedSetGroupKey 93"}},
        {"13: computer and contact 7, the computer only", Push(13, {{18, 7}}), {"computer 7 ApplyRenameBuddy 13"}},
        {"13: contact 8", Push(13, {{18, 8}}), {"contact 8 ApplyRenameBuddy 13"}},
        {"25: computer 7", Push(25, {{18, 7}}), {"computer 7 ApplyChangeBuddyProperties 25"}},
        {"25: contact 8", Push(25, {{18, 8}}), {"contact 8 ApplyChangeBuddyProperties 25"}},
        {"9: a computer of the account, whatever 25 says",
         Push(9, {{18, 7}, {26, 2}, {25, 1}}),
         {"computer 7 ApplyOnlineStateChange 9"}},
        {"9: a held contact computer gone",
         Push(9, {{18, 8}, {26, 2}, {25, 1}}),
         {"ReceivedContactComputerOffline 8/2 state 0"}},
        {"9: a held contact computer in another state",
         Push(9, {{18, 8}, {26, 2}, {25, 3}}),
         {"contact computer 8/2 ApplyOnlineStateDetails 9"}},
        {"9: a new contact computer, state 25 - 1",
         Push(9, {{18, 8}, {26, 3}, {25, 3}}),
         {"ReceivedContactComputerOnline 9 state 2"}},
        {"9: a new contact computer without 25",
         Push(9, {{18, 8}, {26, 3}}),
         {"ReceivedContactComputerOnline 9 state 4294967295"}},
        {"9: gone, and never held", Push(9, {{18, 8}, {26, 3}, {25, 1}}), {}},
        {"33: every contact computer with the number, in the list's order",
         Push(33, {{26, 2}}),
         {"contact computer 8/2 ApplyOnlineState 33", "contact computer 9/2 ApplyOnlineState 33"}},
        {"33: a number nobody has", Push(33, {{26, 4}}), {}},
        {"140: taken and dropped", Push(140, {{17, 5}, {18, 7}}), {}},
        {"141: taken and dropped", Push(141, {{17, 5}, {18, 7}}), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new list per case, so the journal holds the entries of one command only.
        Bound bound;
        EXPECT_TRUE(bound.handler->HandleIpcCommand(c.command));
        // Nothing happens on the link's thread.
        EXPECT_TRUE(bound.list->journal.empty());
        bound.list->dispatcher->RunAll();
        // A call to the list from off its dispatcher would start with "OFF " and not match.
        EXPECT_EQ(bound.list->journal, c.expected);
        // Set only by the methods that take a shared pointer, here types 8, 11, 14 and 19; the
        // others have no pointer to compare.
        if (bound.list->lastShared)
        {
            EXPECT_EQ(bound.list->lastShared, c.command) << "the list gets the command itself";
        }
    }
}

TEST(PartnerListCommandHandler, AnUnknownTargetOrAnUnreadableFragmentLeavesItsLogLine)
{
    struct Case
    {
        const char* name;
        qxhelper::BCommandPtr command;
        Journal expected;
        // Level mark and text. For the unreadable fragment it ends before the exception's own
        // text, which is not compared.
        std::string line;
    };
    // Tag 18 announces four bytes and brings two.
    auto broken = Push(6);
    // After the marker 19 comes tag 18 with the length 4, but only the bytes 7 and 0 are left, so
    // the field runs past the end.
    const std::uint8_t truncated[] = {19, 18, 4, 0, 0, 0, 7, 0};
    broken->AddParam(15, truncated, sizeof(truncated));
    // Group 5 exists, so a reader that accepted the eight bytes would find it. An id is read only
    // from four bytes; any other length gives 0, and the log names group 0.
    auto eightByteGroup = Push(12);
    eightByteGroup->AddParamValue(17, std::uint64_t{5});
    // A missing target is a verbose line and ends the command there. A broken fragment is an error
    // line, yet the call to the list still follows, with nothing parsed.
    const Case cases[] = {
        {"12: no such group",
         Push(12, {{17, 6}}),
         {},
         kMarkVerbose + "PartnerListCommandHandler::ForwardToGroup: GroupId 6 not found."},
        {"93: no such group",
         Push(93, {{17, 6}}),
         {},
         kMarkVerbose + "PartnerListCommandHandler::ForwardToGroup: GroupId 6 not found."},
        {"12: a group id of eight bytes reads 0",
         eightByteGroup,
         {},
         kMarkVerbose + "PartnerListCommandHandler::ForwardToGroup: GroupId 0 not found."},
        {"13: no such computer or contact",
         Push(13, {{18, 99}}),
         {},
         kMarkVerbose + "PartnerListCommandHandler::ForwardToComputerOrContact: BuddyId 99 not found."},
        {"25: no such computer or contact",
         Push(25, {{18, 99}}),
         {},
         kMarkVerbose + "PartnerListCommandHandler::ForwardToComputerOrContact: BuddyId 99 not found."},
        {"6: a fragment that cannot be read still reaches the list, empty",
         broken,
         {"ReceivedAddBuddy groups 0 computers contacts 0"},
         kMarkError + "ParseList() Error parsing the buddy list. exception: "},
    };
    qxtestlog::LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Mark();
        Bound bound;
        // An unknown target does not change the answer to the link: the lookup happens on the
        // backend side, after the command was taken.
        EXPECT_TRUE(bound.Deliver(c.command));
        EXPECT_EQ(bound.list->journal, c.expected);
        // Exactly one line: a rename that finds neither computer nor contact must not log once for
        // each lookup.
        EXPECT_EQ(LinesWith(log, c.line).size(), 1u) << log.Since();
    }
}

// ---- what the handler refuses ----------------------------------------------

TEST(PartnerListCommandHandler, RefusesOnTheBackendSideInTheOrderOfItsChecks)
{
    // The refusal texts with their levels: the suspended state is a warning, the other three are
    // information.
    const std::string disposed =
        kMarkInfo + "PartnerListCommandHandler::HandleIpcCommand: partnerlist already disposed.";
    const std::string noSession =
        kMarkInfo + "PartnerListCommandHandler::HandleIpcCommand: account session data missing.";
    const std::string suspended =
        kMarkWarning + "PreconditionFulfilled: Trying to process a command in suspended state!";
    // Names both ids, the command's 98 first and then the list's 99.
    const std::string otherSession =
        kMarkInfo +
        "PartnerListCommandHandler::HandleIpcCommand: sessionIDs not equal: cmdSessionID 98 accountSessionID 99";
    struct Case
    {
        const char* name;
        // Changes the list before the command is delivered; the handler sees this state when the
        // queue runs.
        std::function<void(RecordingList&)> state;
        qxhelper::BCommandPtr command;
        // Whether the list received the command, not what HandleIpcCommand returned; that is true
        // in every case.
        bool handled;
        std::string line; // empty: no refusal line
    };
    auto shortSession = Push(8);
    // Read as a number these bytes would be 98, another session's id, and the command would be
    // refused. The length is not four, so the parameter counts as absent and the command is
    // handled.
    const std::uint8_t twoBytes[] = {98, 0};
    shortSession->AddParam(22, twoBytes, sizeof(twoBytes));
    const auto none = [](RecordingList&) {};
    // The order is proved by breaking later checks as well. The disposed case fails all four and
    // may log only the first line. The case without session data also has no connection and a
    // foreign 22, and the first suspended case has the foreign 22 too. The sequence is disposed,
    // session data, connection, session id.
    const Case cases[] = {
        {"the session's 22", none, Push(8, {{22, 99}}), true, ""},
        {"no 22: taken, as the server may push without one", none, Push(8), true, ""},
        {"a 22 of 0 reads as absent", none, Push(8, {{22, 0}}), true, ""},
        {"a 22 of another length reads as absent", none, shortSession, true, ""},
        {"another session's 22", none, Push(8, {{22, 98}}), false, otherSession},
        {"disposed, before anything else",
         [](RecordingList& l)
         {
             l.disposed = true;
             l.hasSessionData = false;
             l.connected = false;
         },
         Push(8, {{22, 98}}), false, disposed},
        {"no session data, before the connection", [](RecordingList& l) { l.hasSessionData = l.connected = false; },
         Push(8, {{22, 98}}), false, noSession},
        {"suspended, before the session id", [](RecordingList& l) { l.connected = false; }, Push(8, {{22, 98}}), false,
         suspended},
        {"suspended, also without 22", [](RecordingList& l) { l.connected = false; }, Push(8), false, suspended},
    };
    qxtestlog::LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Mark();
        Bound bound;
        // Comes before Deliver, which already runs the queue.
        c.state(*bound.list);
        EXPECT_TRUE(bound.Deliver(c.command)) << "taken before the checks";
        EXPECT_EQ(bound.list->journal, c.handled ? Journal{"ReceivedBuddyList 8"} : Journal{});
        // Counts the lines of all four checks, not just the expected one, so a handler that went
        // on after its first refusal would give more than 1. The last text is the short form
        // without ids, to catch a mismatch of any two sessions.
        std::size_t refusals = 0;
        for (const std::string& text : {disposed, noSession, suspended, std::string("sessionIDs not equal")})
            refusals += LinesWith(log, text).size();
        EXPECT_EQ(refusals, c.line.empty() ? 0u : 1u) << log.Since();
        if (!c.line.empty())
        {
            EXPECT_EQ(LinesWith(log, c.line).size(), 1u) << log.Since();
        }
    }
}

TEST(PartnerListCommandHandler, EveryTypeIsDroppedWhileSuspended)
{
    qxtestlog::LogCapture log;
    Bound bound;
    bound.list->connected = false;
    // One set of parameters serves all types: group 5, computer 7 and number 2 exist and 22 fits
    // the session, so the connection is the only reason to drop them.
    for (const std::uint8_t type : {6, 7, 8, 9, 10, 11, 12, 13, 14, 19, 25, 33, 70, 86, 87, 93, 111, 112})
        EXPECT_TRUE(bound.handler->HandleIpcCommand(Push(type, {{17, 5}, {18, 7}, {26, 2}, {22, 99}})));
    bound.list->dispatcher->RunAll();
    // Also covers the types with no "not found" line of their own, which could otherwise slip
    // through unnoticed.
    EXPECT_TRUE(bound.list->journal.empty());
    // One warning for each of the 18 commands, so none is dropped silently or logged twice.
    EXPECT_EQ(LinesWith(log, "PreconditionFulfilled: Trying to process a command in suspended state!").size(), 18u);
}

// ---- the list's lifetime ---------------------------------------------------

TEST(PartnerListCommandHandler, TakesNothingWithoutABoundLiveListWithABackendDispatcher)
{
    // Nothing is bound yet, so the handler has no list to post to and says no instead of keeping
    // the command for later.
    const auto handler = PartnerListCommandHandler::Create(nullptr);
    EXPECT_FALSE(handler->HandleIpcCommand(Push(8))) << "before the list is bound";

    auto list = boost::make_shared<RecordingList>();
    handler->SetPartnerList(list);
    // A missing command is refused at the hand-over, even with a list bound.
    EXPECT_FALSE(handler->HandleIpcCommand(nullptr));
    // A second owner, needed to put the dispatcher back and to run the queue through it.
    auto dispatcher = list->dispatcher;
    list->dispatcher.reset();
    EXPECT_FALSE(handler->HandleIpcCommand(Push(8))) << "no backend dispatcher";
    list->dispatcher = dispatcher;
    // The same handler and list take commands again once the dispatcher is back; the refusal
    // before left no lasting state.
    EXPECT_TRUE(handler->HandleIpcCommand(Push(8)));
    // The posted closure holds the list until it ran.
    dispatcher->RunAll();

    // The queue has run, so this was the last owner. The handler itself holds the list only
    // weakly, otherwise the list would live on and the command would be taken.
    list.reset();
    EXPECT_FALSE(handler->HandleIpcCommand(Push(8))) << "after the list was destroyed";
}

TEST(PartnerListCommandHandler, ATakenCommandKeepsListAndHandlerUntilItRan)
{
    qxtestlog::LogCapture log;
    // Declared before the list because the list's destructor writes to it, here in the middle of
    // RunAll.
    Journal handled;
    auto list = boost::make_shared<RecordingList>();
    list->finalJournal = &handled;
    // Kept separately, as the test gives up the list before it runs the queue.
    const auto dispatcher = list->dispatcher;
    auto handler = PartnerListCommandHandler::Create(nullptr);
    handler->SetPartnerList(list);
    // Watches the list without owning it. The list lives in a boost pointer and the handler in a
    // std one, so the two weak pointers differ in kind.
    const boost::weak_ptr<RecordingList> weakList = list;
    const std::weak_ptr<PartnerListCommandHandler> weakHandler = handler;

    // Two commands of different types, so the final journal shows the order and not just the
    // number.
    ASSERT_TRUE(handler->HandleIpcCommand(Push(11, {{22, 99}})));
    ASSERT_TRUE(handler->HandleIpcCommand(Push(14, {{22, 99}})));
    // From here on only the queued closures own the handler and the list. If they held them
    // weakly, both would be gone now and the commands lost.
    handler.reset();
    list.reset();
    EXPECT_FALSE(weakList.expired());
    EXPECT_FALSE(weakHandler.expired());
    dispatcher->RunAll();
    // With the last closure gone nothing owns either object. A closure stored somewhere for longer
    // would show up here.
    EXPECT_TRUE(weakList.expired());
    EXPECT_TRUE(weakHandler.expired());
    EXPECT_EQ(handled, (Journal{"ReceivedMoveBuddy 11", "ReceivedDeleteGroup 14"})) << "in arrival order";
}

TEST(PartnerListCommandHandler, AListDisposedAfterTheHandOverDropsTheCommand)
{
    qxtestlog::LogCapture log;
    Bound bound;
    // Computer 7 and group 5 both exist, so the disposal is the only thing that can stop the two
    // commands.
    ASSERT_TRUE(bound.handler->HandleIpcCommand(Push(7, {{18, 7}})));
    ASSERT_TRUE(bound.handler->HandleIpcCommand(Push(12, {{17, 5}})));
    // Happens between hand-over and run. The check therefore has to be made when the closure runs;
    // one made at the hand-over would let both through.
    bound.list->Dispose();
    bound.list->dispatcher->RunAll();
    EXPECT_TRUE(bound.list->journal.empty());
    // One line per command, each refused on its own.
    EXPECT_EQ(LinesWith(log, "partnerlist already disposed.").size(), 2u);
}

TEST(PartnerListCommandHandler, TheListCanBeBoundWhileTheLinkHandsOverCommands)
{
    // The link's thread delivers while the account client binds and
    // replaces the list; what was queued runs afterwards.
    constexpr int kLinkPushes = 500;
    // Binds its list before the thread starts, so even the first push finds one.
    Bound bound;
    // The only variable both threads use without other protection; it ends the loop below.
    std::atomic<bool> done{false};
    // A plain int is enough: the link thread alone writes it, and the test reads it after join.
    int taken = 0;
    std::thread link(
        [&]
        {
            for (int i = 0; i < kLinkPushes; ++i)
                taken += bound.handler->HandleIpcCommand(Push(19)) ? 1 : 0;
            done = true;
        });
    // Keeps every replaced list alive, so that its journal can be counted at the end. Without it a
    // push could also meet a list that is already destroyed and be refused.
    std::vector<boost::shared_ptr<RecordingList>> others;
    // Goes on replacing lists for as long as the link pushes, so the number of rounds differs from
    // run to run.
    for (int i = 0; !done.load(); ++i)
    {
        others.push_back(boost::make_shared<RecordingList>());
        // One dispatcher for all: what is queued for a replaced list runs too.
        others.back()->dispatcher = bound.list->dispatcher;
        // Even rounds bind the new list and odd ones go back to the first. The new list has its
        // dispatcher before it is bound, so the link thread never meets one that is half set up.
        bound.handler->SetPartnerList(i % 2 ? bound.list : others.back());
    }
    // Everything below reads what the link thread wrote, so it must have ended.
    link.join();
    // The loop may have stopped with either list bound; this makes sure that the last push goes to
    // the first list.
    bound.handler->SetPartnerList(bound.list);
    ASSERT_TRUE(bound.handler->HandleIpcCommand(Push(19)));
    // All lists share this dispatcher, so one run on this thread handles the commands queued for
    // any of them.
    bound.list->dispatcher->RunAll();
    EXPECT_EQ(taken, kLinkPushes) << "a list was bound all the time";
    // Which list got a given push depends on timing, so only the sum over all journals is fixed.
    std::size_t handled = bound.list->journal.size();
    for (const auto& other : others)
        handled += other->journal.size();
    // The 500 pushes of the link and the one after join, 501 in all: none lost and none handled
    // twice.
    EXPECT_EQ(handled, static_cast<std::size_t>(kLinkPushes) + 1);
    // The push made after join was queued last and has to be the last entry; an "OFF " in front
    // would fail the comparison.
    EXPECT_EQ(bound.list->journal.back(), "IgnoreReceivedCommand 19");
}

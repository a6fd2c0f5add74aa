#pragma once

// The partner list as the account client makes it, over hand-run GUI and
// backend dispatchers: a connected session (account 4711, session 99) with a
// real key ring, the recording command sender, the real computer command
// router from the bundle's first factory, a recording login statistics and a
// scripted buddy-keys move handler. Elements can be made with the list's own
// dependencies and put straight into its maps, for tests that need a list
// without loading one.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/login/exchange/ILoginStatistics.h"
#include "foundation/text/CByteArrayWrapper.h"
#include "partnerlist/commands/PartnerListCommandHandler.h"
#include "partnerlist/commands/manageddevice/PListComputerCommandRouter.h"
#include "partnerlist/core/IBuddiesKeysMoveHandler.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListContactComputerData.h"
#include "partnerlist/core/PListContactData.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListGroupData.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListContact.h"
#include "partnerlist/elements/PListContactComputer.h"
#include "partnerlist/elements/PListGroup.h"
#include "partnerlist/list/PartnerList.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListFakes.h"

namespace qxpltest
{

// Every call, as "Name(a,b)", in call order. The list's load reports item
// counts, the transferred size and the end of the sync through these.
class FakeLoginStatistics : public qxguibackend::Account::ILoginStatistics
{
public:
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Only the calls of that name.
    std::vector<std::string> Calls(const std::string& name) const
    {
        std::vector<std::string> found;
        for (const auto& call : Calls())
            if (call.compare(0, name.size() + 1, name + "(") == 0)
                found.push_back(call);
        return found;
    }

    void Reset(bool token) override { Record("Reset(" + std::to_string(token) + ")"); }
    void LoginRequested() override { Record("LoginRequested()"); }
    void PartnerListDisplayed(bool complete) override
    {
        Record("PartnerListDisplayed(" + std::to_string(complete) + ")");
    }
    void AddRequestedItems(std::uint32_t type, std::int32_t count) override
    {
        Record("AddRequestedItems", type, count);
    }
    void SetItemCount(std::uint32_t type, std::int32_t count) override { Record("SetItemCount", type, count); }
    void SetStoredItems(std::uint32_t type, std::int32_t count) override { Record("SetStoredItems", type, count); }
    void SyncStarted() override { Record("SyncStarted()"); }
    void SyncFinished() override { Record("SyncFinished()"); }
    void AddFetchedDataSize(std::uint32_t type, std::uint64_t bytes) override
    {
        Record("AddFetchedDataSize", type, bytes);
    }
    void AddRoundTrip(std::uint32_t type) override { Record("AddRoundTrip(" + std::to_string(type) + ")"); }
    void AddRetry(std::uint32_t type) override { Record("AddRetry(" + std::to_string(type) + ")"); }
    void AddOnlineComputersSize(std::uint64_t bytes) override
    {
        Record("AddOnlineComputersSize(" + std::to_string(bytes) + ")");
    }
    void AddOnlineContactsSize(std::uint64_t bytes) override
    {
        Record("AddOnlineContactsSize(" + std::to_string(bytes) + ")");
    }
    void SetTransferredDataSize(std::uint64_t bytes) override
    {
        Record("SetTransferredDataSize(" + std::to_string(bytes) + ")");
    }
    void LoginFailed(const qxguibackend::ErrorCode& error) override
    {
        Record("LoginFailed(" + std::to_string(error.GetId()) + ")");
    }
    void AddError(const qxguibackend::ErrorCode& error) override
    {
        Record("AddError(" + std::to_string(error.GetId()) + ")");
    }
    void Report() override { Record("Report()"); }

private:
    template <typename A, typename B>
    void Record(const std::string& name, A a, B b)
    {
        Record(name + "(" + std::to_string(a) + "," + std::to_string(b) + ")");
    }
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// Answers a move at once with the scripted key (Answer::Key; an empty key
// means the server holds none), with onError (Answer::Error), or keeps both
// callbacks for the test to run later (Answer::Keep).
class FakeBuddiesKeysMoveHandler : public qxpartnerlist::Detail::IBuddiesKeysMoveHandler
{
public:
    enum class Answer
    {
        Key,
        Error,
        Keep
    };
    struct Move
    {
        std::uint32_t buddyId;
        std::uint32_t newGroupId;
        KeyHandler onKey;
        ErrorHandler onError;
    };

    Answer answer = Answer::Key;
    qxhelper::CByteArrayWrapper key;
    std::vector<Move> moves;
    std::vector<std::uint32_t> dropped;

    void HandleMoveBuddy(std::uint32_t buddyId, std::uint32_t newGroupId, const KeyHandler& onKey,
                         const ErrorHandler& onError) override
    {
        moves.push_back({buddyId, newGroupId, answer == Answer::Keep ? onKey : KeyHandler(),
                         answer == Answer::Keep ? onError : ErrorHandler()});
        if (answer == Answer::Key && onKey)
            onKey(key);
        else if (answer == Answer::Error && onError)
            onError();
    }
    void DropCachedKey(std::uint32_t buddyId) override { dropped.push_back(buddyId); }
};

struct PartnerListFixtureOptions
{
    // false: a session without key ring (every encryption fails).
    bool withEncryption = true;
    // The bundle's device-management flag.
    bool deviceManagement = true;
    // Runs InitAccountSession, as the account client does at a session start.
    bool initSession = true;
    // Without statistics or keys handler: the account client may pass none.
    bool withStatistics = true;
    bool withKeysHandler = true;
    // A received-command handler without IPC object, bound to the list.
    bool withCommandHandler = false;
};

struct PartnerListFixture
{
    using PartnerList = qxpartnerlist::Detail::PartnerList;

    boost::shared_ptr<qxtestdispatch::ManualDispatcher> gui = boost::make_shared<qxtestdispatch::ManualDispatcher>();
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> backend =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    std::shared_ptr<FakeAccountSession> session = std::make_shared<FakeAccountSession>();
    std::shared_ptr<FakeSessionData> data = std::make_shared<FakeSessionData>();
    std::shared_ptr<FakePListCommandSender> sender = std::make_shared<FakePListCommandSender>();
    std::shared_ptr<FakeLoginStatistics> statistics;
    std::shared_ptr<FakeBuddiesKeysMoveHandler> keys;
    std::shared_ptr<qxpartnerlist::Detail::PartnerListCommandHandler> handler;
    // The routers the bundle's first factory made, in order.
    std::vector<boost::shared_ptr<qxpartnerlist::Detail::IPListComputerCommandRouter>> routers;
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> dependency;
    boost::shared_ptr<PartnerList> list;

    explicit PartnerListFixture(const PartnerListFixtureOptions& options = {})
    {
        data->accountId = 4711;
        data->sessionId = 99;
        if (options.withEncryption)
            data->encryption = MakeKeyRing();
        session->SetSessionData(data);
        if (options.withStatistics)
            statistics = std::make_shared<FakeLoginStatistics>();
        if (options.withKeysHandler)
            keys = std::make_shared<FakeBuddiesKeysMoveHandler>();
        if (options.withCommandHandler)
            handler = qxpartnerlist::Detail::PartnerListCommandHandler::Create(nullptr);
        dependency = MakeDependency(options.deviceManagement, true);
        list = PartnerList::Create(dependency, handler, statistics, keys, nullptr);
        if (options.initSession)
            list->InitAccountSession();
    }

    // Commands the test left unanswered hold the bundle through their
    // continuations, which the sender holds: the ring is cut here.
    ~PartnerListFixture()
    {
        sender->sent.clear();
        sender->provider.clear();
        if (keys)
            keys->moves.clear();
    }

    // A bundle like the fixture's; withFactory false leaves the first
    // factory empty.
    boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency> MakeDependency(bool deviceManagement,
                                                                                         bool withFactory)
    {
        qxpartnerlist::Detail::Dependency::PListDependencyFactories factories;
        if (withFactory)
            factories.createComputerCommandRouter =
                [this](const boost::shared_ptr<qxpartnerlist::Detail::Dependency::PListDependency>& bundle)
            {
                // No channel: the router registers nothing with the process.
                boost::shared_ptr<qxpartnerlist::Detail::IPListComputerCommandRouter> router =
                    qxpartnerlist::Detail::PListComputerCommandRouter::Create(bundle, nullptr);
                routers.push_back(router);
                return router;
            };
        return boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            gui, backend, session, nullptr, nullptr, nullptr, factories, nullptr, nullptr, nullptr, sender,
            deviceManagement);
    }

    // Runs both sides until neither has work left.
    void RunAll()
    {
        while (backend->RunAll() + gui->RunAll() > 0)
        {
        }
    }

    // ---- elements made with the list's own dependencies ----------------

    // A group whose key the fixture's key ring can import.
    boost::shared_ptr<qxpartnerlist::Detail::PListGroup> MakeGroup(std::uint32_t id,
                                                                   const std::wstring& name = L"group")
    {
        qxpartnerlist::Detail::PListGroupData record;
        record.SetID(qxpartnerlist::PListGroupID(id));
        record.SetName(name);
        const auto blob = data->encryption ? MakeKeyRing()->CreateGroupKey(id) : qxhelper::ByteArrayTuple();
        return qxpartnerlist::Detail::PListGroup::Create(list->GetGroupDependency(), record, blob);
    }

    boost::shared_ptr<qxpartnerlist::Detail::PListComputer> MakeComputer(std::uint32_t id, std::uint32_t marrockId,
                                                                         std::uint32_t groupId,
                                                                         const std::wstring& alias = L"pc")
    {
        return qxpartnerlist::Detail::PListComputer::Create(
            list->GetComputerDependency(),
            qxpartnerlist::Detail::PListComputerData(
                qxpartnerlist::PListComputerID(id), qxpartnerlist::PListMarrockID(marrockId),
                qxpartnerlist::PListGroupID(groupId), alias, {}, {}, {}, {}, 0, 0, 0, false, {}));
    }

    boost::shared_ptr<qxpartnerlist::Detail::PListContact> MakeContact(std::uint32_t id, std::uint32_t accountId,
                                                                       std::uint32_t groupId,
                                                                       const std::wstring& alias = L"contact")
    {
        return boost::make_shared<qxpartnerlist::Detail::PListContact>(
            dependency, qxpartnerlist::Detail::PListContactData(0, 0, 0, 0, qxpartnerlist::PListContactID(id),
                                                                qxpartnerlist::PListAccountID(accountId), alias, L"",
                                                                L"", 0, qxpartnerlist::PListConnectionData(), {},
                                                                qxpartnerlist::PListGroupID(groupId), false, "", {}));
    }

    boost::shared_ptr<qxpartnerlist::Detail::PListContactComputer> MakeContactComputer(std::uint32_t contactId,
                                                                                       std::uint32_t number,
                                                                                       std::uint32_t marrockId)
    {
        return boost::make_shared<qxpartnerlist::Detail::PListContactComputer>(
            dependency, qxpartnerlist::Detail::PListContactComputerData(qxpartnerlist::PListContactID(contactId),
                                                                        qxpartnerlist::PListMarrockID(marrockId),
                                                                        number, {}, 0, 0));
    }

    // Puts the elements into both map sets at once, as a finished load
    // would have; no signal is emitted.
    template <typename Element>
    void Hold(const boost::shared_ptr<Element>& element)
    {
        HoldIn(list->GetBackendMaps(), element);
        HoldIn(list->GetGuiMaps(), element);
    }
    template <typename Element>
    static void HoldIn(const qxpartnerlist::Detail::PartnerListMaps& maps, const boost::shared_ptr<Element>& element)
    {
        using namespace qxpartnerlist::Detail;
        if constexpr (std::is_base_of<IPListGroupBackend, Element>::value)
            maps.groups->AddGroup(element);
        else if constexpr (std::is_base_of<IPListComputerBackend, Element>::value)
            maps.computers->AddComputer(element);
        else if constexpr (std::is_base_of<IPListContactBackend, Element>::value)
            maps.contacts->AddContact(element);
        else
            maps.contactComputers->AddContactComputer(element);
    }
};

} // namespace qxpltest

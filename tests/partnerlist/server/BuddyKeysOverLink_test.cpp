// The buddy keys of a real login at the stand-in device service: the
// provider requests go through the tool's secure network to the stand-in's
// buddy provider, which keeps each buddy's key and opens in python what the
// tool made with it (the key under the buddy's group key, the envelope under
// the key) with the group keys of the stand-in's partner list.

#include "partnerlist/list/BuddiesKeysSessionPersistence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/login/IAccount.h"
#include "account/login/credentials/LoginKey.h"
#include "account/session/IAccountSession.h"
#include "account/session/IAccountSessionData.h"
#include "crypto/IBuddyDataEncryption.h"
#include "partnerlist/core/IPListComputerCommandRouter.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "partnerlist/list/PartnerList.h"
#include "tests/partnerlist/server/PartnerListServerLink.h"
#include "tests/support/SecretLogScan.h"
#include "tests/support/WaitUntil.h"

namespace
{

using qxguibackend::Account::LoginState;
using qxhelper::ByteArrayTuple;
using qxmodellocator::BuddiesKeysSessionPersistence;
using qxpeers::DeviceServiceRecord;
using qxplserver::kWait;

constexpr std::uint32_t kLinkKeysGroup = 5;
constexpr std::uint32_t kLinkKeysNewGroup = 6;
constexpr std::uint32_t kLinkKeysBuddy = 1001;

ByteArrayTuple Bytes(const std::string& text) { return qxhelper::CreateByteArrayTupleCopy(text.data(), text.size()); }

class LinkKeysRouter : public qxpartnerlist::Detail::IPListComputerCommandRouter
{
public:
    void RegisterCommandReceiver(std::uint32_t,
                                 const boost::weak_ptr<qxpartnerlist::Detail::IPListComputerCommandReceiver>&) override
    {
    }
    void DeregisterCommandReceiver(std::uint32_t) override {}
};

// The list as the keys see it: the computers of the stand-in's list, by id.
class LinkKeysList : public qxpartnerlist::Detail::PartnerList
{
public:
    explicit LinkKeysList(const DependencyPtr& dependency) : PartnerList(dependency, nullptr, nullptr, nullptr) {}

    boost::shared_ptr<qxpartnerlist::IPListComputer> GetComputerByID(qxpartnerlist::PListComputerID id) const override
    {
        const auto found = computers.find(id.GetValue());
        return found != computers.end() ? found->second : nullptr;
    }

    std::map<std::uint32_t, boost::shared_ptr<qxpartnerlist::Detail::PListComputer>> computers;
};

// What the tool's backend root will be to the keys: the linked account and
// the list of the current login.
class LinkKeysRoot : public qxpartnerlist::Detail::IBuddiesKeysBackendRoot
{
public:
    LinkKeysRoot(std::shared_ptr<qxguibackend::Account::IAccount> account,
                 boost::shared_ptr<qxpartnerlist::IPartnerList> list)
        : m_account(std::move(account)), m_list(std::move(list))
    {
    }

    boost::signals2::connection ConnectLoginStateChanged(LoginStateHandler handler) override
    {
        return m_account->ConnectLoginStateChanged(std::move(handler));
    }
    LoginState GetLoginState() const override { return m_account->GetLoginState(); }
    std::shared_ptr<qxguibackend::Account::IAccountSession> GetCurrentSession() const override
    {
        return m_account->GetSession();
    }
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const override
    {
        return GetLoginState() == LoginState::LoggedIn ? m_list : nullptr;
    }

private:
    std::shared_ptr<qxguibackend::Account::IAccount> m_account;
    boost::shared_ptr<qxpartnerlist::IPartnerList> m_list;
};

// What a caller heard; shared with the callbacks, which run on the session's
// dispatcher.
struct LinkKeysOutcome
{
    mutable std::mutex mutex;
    std::vector<std::string> events;
    std::vector<ByteArrayTuple> bytes;

    void Add(const std::string& event, const ByteArrayTuple& data)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        bytes.push_back(data);
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    bool Wait(std::size_t count) const
    {
        return qxpeers::WaitForCondition([&] { return Count() >= count; }, kWait);
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    ByteArrayTuple Bytes(std::size_t i) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.at(i);
    }
};

class BuddyKeysOverLinkTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        keys.reset();
        root.reset();
        list.reset();
    }

    // Connects, gives the stand-in ann's list (groups 5 and 6 with keys, two
    // computers in group 5), attaches the keys to the account and logs in,
    // as the tool's backend root does: the keys follow the login from its
    // start.
    ::testing::AssertionResult LogInWithKeys()
    {
        auto& session = link.session;
        if (!session.Connect())
            return ::testing::AssertionFailure() << "no link";
        const auto made = link.linked.Make(session);
        if (!made)
            return made;
        if (!session.Service().Script({R"({"op":"pl_group","id":5,"name":"Office"})",
                                       R"({"op":"pl_group","id":6,"name":"Home"})",
                                       R"({"op":"pl_computer","id":1001,"marrock":123456,"group":5,"alias":"first"})",
                                       R"({"op":"pl_computer","id":1002,"marrock":123457,"group":5,"alias":"second"})",
                                       R"({"op":"provider_mode","mode":"normal","unknown_key":"empty"})"}))
            return ::testing::AssertionFailure() << "the stand-in took no list";

        // The computers need no session of their own: only their records are read.
        const auto elements = boost::make_shared<qxpartnerlist::Detail::Dependency::PListDependency>(
            link.gui, link.backend, nullptr, nullptr, nullptr, nullptr,
            qxpartnerlist::Detail::Dependency::PListDependencyFactories{}, nullptr, nullptr, nullptr, nullptr, true);
        list = boost::make_shared<LinkKeysList>(elements);
        for (const std::uint32_t id : {1001u, 1002u})
            list->computers[id] = qxpartnerlist::Detail::PListComputer::Create(
                boost::make_shared<qxpartnerlist::Detail::PListComputerDependecy>(elements,
                                                                                  boost::make_shared<LinkKeysRouter>()),
                qxpartnerlist::Detail::PListComputerData(
                    qxpartnerlist::PListComputerID(id), qxpartnerlist::PListMarrockID(id + 122455),
                    qxpartnerlist::PListGroupID(kLinkKeysGroup), L"pc", {}, {}, {}, {}, 0, 0, 0, false, {}));
        root = std::make_shared<LinkKeysRoot>(link.linked.account, list);
        keys = BuddiesKeysSessionPersistence::Create();
        keys->InitializeWithBackendRoot(root);

        const auto loggedIn = qxplserver::LogInAnn(link.linked.account);
        if (!loggedIn)
            return loggedIn;
        if (!qxpeers::WaitForCondition([&] { return link.linked.account->GetLoginState() == LoginState::LoggedIn; },
                                       kWait))
            return ::testing::AssertionFailure() << "not logged in";
        if (!FrontendDrained())
            return ::testing::AssertionFailure() << "the login-state signals did not run";

        // The group keys come with the list, as the list's load imports them.
        const auto ring = link.linked.account->GetSession()->GetSessionData()->GetBuddyDataEncryption();
        if (!ring)
            return ::testing::AssertionFailure() << "no key ring";
        for (const auto& group : link.LoginList().groups)
            if (std::get<0>(group.keyBlob) != 0)
                ring->ImportGroupKey(group.groupId, group.keyBlob);
        if (!ring->HasGroupKey(kLinkKeysGroup) || !ring->HasGroupKey(kLinkKeysNewGroup))
            return ::testing::AssertionFailure() << "the login answer carried no group keys";
        return ::testing::AssertionSuccess();
    }

    // Login-state signals run on the account's front end: once a job posted
    // now has run, those before it have too.
    bool FrontendDrained()
    {
        const auto ran = std::make_shared<std::atomic<bool>>(false);
        link.linked.frontend->Post([ran] { *ran = true; });
        return qxpeers::WaitForCondition([&] { return ran->load(); }, kWait);
    }

    std::vector<DeviceServiceRecord> ProviderRequests()
    {
        EXPECT_TRUE(link.session.Service().Sync());
        std::vector<DeviceServiceRecord> requests;
        for (const auto& r : link.session.Service().Records())
            if (qxpeers::IsEvent("provider_request")(r))
                requests.push_back(r);
        return requests;
    }

    // Seals the text for the buddy; the outcome outlives the test's frame,
    // as the callbacks may.
    std::shared_ptr<LinkKeysOutcome> Seal(std::uint32_t buddy, const std::string& text)
    {
        auto outcome = std::make_shared<LinkKeysOutcome>();
        keys->EncryptBuddyData(
            buddy, Bytes(text), [outcome](const ByteArrayTuple& b) { outcome->Add("result", b); },
            [outcome] { outcome->Add("error", {}); });
        return outcome;
    }
    std::shared_ptr<LinkKeysOutcome> Move(std::uint32_t buddy, std::uint32_t group)
    {
        auto outcome = std::make_shared<LinkKeysOutcome>();
        keys->HandleMoveBuddy(
            buddy, group,
            [outcome](const qxhelper::CByteArrayWrapper& k) { outcome->Add("key", k.ToByteArrayTuple()); },
            [outcome] { outcome->Add("error", {}); });
        return outcome;
    }

    qxplserver::PartnerListServerLink link;
    boost::shared_ptr<LinkKeysList> list;
    std::shared_ptr<LinkKeysRoot> root;
    std::shared_ptr<BuddiesKeysSessionPersistence> keys;
};

TEST_F(BuddyKeysOverLinkTest, KeysAreStoredOpenedCachedMovedAndForgotten)
{
    ASSERT_TRUE(LogInWithKeys()) << link.session.Diagnostics();

    // Sealing for a buddy without server key: get, then set with a new key
    // that the stand-in opens under the group's key.
    const auto sealed = Seal(kLinkKeysBuddy, "over the link");
    ASSERT_TRUE(sealed->Wait(1)) << link.session.Diagnostics();
    ASSERT_EQ(sealed->Events(), (std::vector<std::string>{"result"})) << link.session.Diagnostics();
    auto requests = ProviderRequests();
    ASSERT_EQ(requests.size(), 2u) << link.session.Diagnostics();
    EXPECT_EQ(requests[0].json["command_type"].Int(), 131);
    EXPECT_EQ(requests[1].json["command_type"].Int(), 129);
    for (const auto& r : requests)
    {
        EXPECT_EQ(r.json["buddy_id"].Int(), kLinkKeysBuddy);
        EXPECT_TRUE(r.json["signature_ok"].Bool()) << "signed with the session's token";
    }
    EXPECT_TRUE(requests[1].json["key_opened"].Bool()) << link.session.Diagnostics();
    EXPECT_EQ(requests[1].json["key_group"].Int(), kLinkKeysGroup);
    EXPECT_EQ(requests[1].json["buddy_key"].Str().size(), 64u) << "an AES-256 key";

    // Python opens the envelope with the stored key.
    link.session.Service().Control(R"({"op":"provider_open_envelope","buddy":1001,"envelope":")" +
                                   qxplserver::Hex(sealed->Bytes(0)) + "\"}");
    DeviceServiceRecord envelope;
    ASSERT_TRUE(link.WaitEvent("provider_envelope", &envelope)) << link.session.Diagnostics();
    EXPECT_TRUE(envelope.json["opened"].Bool());
    EXPECT_EQ(envelope.json["data"].Str(), qxplserver::Hex(Bytes("over the link")));
    EXPECT_EQ(envelope.json["command_type"].Int(), 1);
    ASSERT_EQ(envelope.json["param_ids"].Size(), 2u) << "no command class";

    // Cached: sealing again asks nothing and answers at once.
    const auto again = Seal(kLinkKeysBuddy, "again");
    EXPECT_EQ(again->Events(), (std::vector<std::string>{"result"}));
    EXPECT_EQ(ProviderRequests().size(), 2u);

    // A move of the cached key: re-wrapped for the new group without a
    // request; the stand-in finds the same key under the new group's key.
    const auto moved = Move(kLinkKeysBuddy, kLinkKeysNewGroup);
    ASSERT_EQ(moved->Events(), (std::vector<std::string>{"key"}));
    EXPECT_EQ(ProviderRequests().size(), 2u) << "a cached key moves without a request";
    link.session.Service().Control(R"({"op":"provider_open_key","buddy":1001,"group":6,"key":")" +
                                   qxplserver::Hex(moved->Bytes(0)) + "\"}");
    DeviceServiceRecord opened;
    ASSERT_TRUE(link.WaitEvent("provider_key", &opened)) << link.session.Diagnostics();
    EXPECT_TRUE(opened.json["opened"].Bool());
    EXPECT_TRUE(opened.json["matches_stored"].Bool());

    // Dropped with the move: the next use fetches the key again (and the
    // server has it, so nothing is stored).
    const auto fetched = Seal(kLinkKeysBuddy, "fetched");
    ASSERT_TRUE(fetched->Wait(1));
    EXPECT_EQ(fetched->Events(), (std::vector<std::string>{"result"}));
    requests = ProviderRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].json["command_type"].Int(), 131);

    // The log holds none of the keys or what they sealed.
    qxtestlog::SecretLogScan scan;
    scan.AddBytes("stored key", qxplserver::Raw(requests[1].json["key"].Str()));
    scan.AddBytes("plain buddy key", qxplserver::Raw(requests[1].json["buddy_key"].Str()));
    scan.AddBytes("moved key", moved->Bytes(0));
    scan.AddBytes("sealed data", std::string("over the link"));
    EXPECT_TRUE(scan.Check(qxplserver::Lines(link.session.Log())));

    // A login-state change empties the cache: after the logout the key is
    // no longer at hand, and without a session it cannot be fetched->
    link.linked.account->LogoutWithoutCallback();
    ASSERT_TRUE(
        qxpeers::WaitForCondition([&] { return link.linked.account->GetLoginState() != LoginState::LoggedIn; }, kWait));
    ASSERT_TRUE(FrontendDrained());
    // The session goes a moment after the state changes: until then a fetch
    // could still ask with its token.
    ASSERT_TRUE(qxpeers::WaitForCondition([&] { return root->GetCurrentSession() == nullptr; }, kWait));
    const auto afterLogout = Seal(kLinkKeysBuddy, "late");
    ASSERT_TRUE(afterLogout->Wait(1));
    EXPECT_EQ(afterLogout->Events(), (std::vector<std::string>{"error"}));
    EXPECT_EQ(ProviderRequests().size(), 3u);
}

} // namespace

// The partner list's elements and keys as the server hands them over, and
// the key ring's readers of the blobs behind them. The key ring is the
// account's with the fixed test key tests/fuzz/pki/account.blob (password
// "pw-ann"), holding the key of group 5 from tests/fuzz/pki/group5.blob; a
// contact (1001) and a computer (1002) sit in that group. The first byte
// picks what the rest is, a list of elements each with a 4-byte length
// before it (LengthPrefixedWalk.h):
//
//   0  pushes of the server (commands): each renames and changes the
//      properties of the contact and of the computer, whose values (the
//      note and password opened with the group key among them) are read.
//   1  the server's answers about keys and rights (commands): the rights
//      lists, the account an answer names, and the public key of a buddy,
//      which is then used.
//   2  blobs: a group key wrapped for the account (for group 6), a text, a
//      wrapped key and data sealed with the key of group 5, a public key
//      blob, and an account key under the password.
//   3  a buddy's data: the key provider's answer for the computer (a
//      command) and the envelope of the data, opened as the buddy keys open
//      it; exactly one of the outcomes is heard.
//   4  the computer moved to another group: the provider's answer (a
//      command), one byte of choices (1: to group 8 rather than its own
//      group 5; 2: its data, the third element, is opened first, so that
//      the key is held already) and that envelope; exactly one outcome is
//      heard, and a key handed back opens with the new group's key to the
//      key the provider gave.
//   5  groups the server reports (commands): each is read and made as the
//      list makes it, on a key ring of its own.
//
// A key answer that carries the account's own public key makes the wrap for
// the buddy one that the account key opens again: it must give back the key
// of group 5.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "LengthPrefixedWalk.h"
#include "QuietLogs.h"
#include "account/session/IAccountSession.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/ICipher.h"
#include "crypto/OnlineAuthToken.h"
#include "crypto/OnlineAuthTokenParameters.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/commands/SharedCommandParams.h"
#include "partnerlist/core/IPListComputerCommandRouter.h"
#include "partnerlist/core/PartnerListWire.h"
#include "partnerlist/elements/PListComputer.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "partnerlist/elements/PListContact.h"
#include "partnerlist/elements/PListGroup.h"
#include "partnerlist/elements/PListGroupDependency.h"
#include "partnerlist/elements/PListGroupFromCommand.h"
#include "partnerlist/list/BuddiesKeysSessionPersistence.h"
#include "partnerlist/list/PartnerList.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/PListTestBundle.h"
#include "tests/support/ScriptedSecureNetwork.h"

#ifndef QX_FUZZ_PKI_DIR
#error QX_FUZZ_PKI_DIR names the fuzzers' test PKI
#endif

using qxhelper::BCommand;
using qxhelper::ByteArrayTuple;
using qxpartnerlist::PListAccountID;
using qxpartnerlist::PListComputerID;
using qxpartnerlist::PListContactID;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::PListMarrockID;
using qxpartnerlist::Detail::PListComputer;
using qxpartnerlist::Detail::PListComputerData;
using qxpartnerlist::Detail::PListContact;
using qxpartnerlist::Detail::PListContactData;

namespace
{
constexpr std::uint32_t kGroup = 5;
constexpr std::uint32_t kOtherGroup = 6;
// Holds the wrap of group 5's key for the account itself, opened again.
constexpr std::uint32_t kReopenedGroup = 7;
// The group a computer may be moved to; its key is made at the start.
constexpr std::uint32_t kMoveGroup = 8;
constexpr std::uint32_t kContact = 1001;
constexpr std::uint32_t kComputer = 1002;
constexpr std::uint32_t kBuddyAccount = 900;

[[noreturn]] void Fail(const char* what, const char* detail = "")
{
    std::fprintf(stderr, "partner_keys_fuzz: %s %s\n", what, detail);
    std::abort();
}

bool Same(const ByteArrayTuple& a, const ByteArrayTuple& b)
{
    return std::get<0>(a) == std::get<0>(b) &&
           (std::get<0>(a) == 0 || std::memcmp(std::get<1>(a).get(), std::get<1>(b).get(), std::get<0>(a)) == 0);
}

ByteArrayTuple ReadPki(const char* name)
{
    std::ifstream in(std::string(QX_FUZZ_PKI_DIR) + "/" + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        std::abort();
    return qxhelper::CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}

class Router : public qxpartnerlist::Detail::IPListComputerCommandRouter
{
public:
    void RegisterCommandReceiver(std::uint32_t,
                                 const boost::weak_ptr<qxpartnerlist::Detail::IPListComputerCommandReceiver>&) override
    {
    }
    void DeregisterCommandReceiver(std::uint32_t) override {}
};

// The list as the buddy keys see it: the computer's group.
class List : public qxpartnerlist::Detail::PartnerList
{
public:
    explicit List(const DependencyPtr& dependency) : PartnerList(dependency, nullptr, nullptr, nullptr) {}
    boost::shared_ptr<qxpartnerlist::IPListComputer> GetComputerByID(PListComputerID id) const override
    {
        return id.GetValue() == kComputer ? computer : nullptr;
    }
    boost::shared_ptr<PListComputer> computer;
};

// The current session: its answers run on a hand-run dispatcher, and its
// tokens are signed (an unsigned one stops a request before it is sent).
class Session : public qxpltest::FakeAccountSession
{
public:
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();

    boost::shared_ptr<qxclientbase::IDispatcher> GetDispatcher() const override { return dispatcher; }
    qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string& purpose, std::uint32_t,
                                                     const boost::optional<std::uint32_t>&) const override
    {
        static const char secret[] = "a session secret of 32 bytes ..";
        qxencrypt::OnlineAuthTokenParameters signing(4711, 99, purpose,
                                                     qxhelper::CByteArrayWrapper(secret, sizeof secret - 1));
        signing.SetParameter2(1);
        return qxencrypt::OnlineAuthToken(signing);
    }
};

class Root : public qxpartnerlist::Detail::IBuddiesKeysBackendRoot
{
public:
    boost::signals2::signal<void(qxguibackend::Account::LoginState, const qxguibackend::ErrorCode&)> loginState;
    std::shared_ptr<Session> session;
    boost::shared_ptr<qxpartnerlist::IPartnerList> list;

    boost::signals2::connection ConnectLoginStateChanged(LoginStateHandler handler) override
    {
        return loginState.connect(handler);
    }
    qxguibackend::Account::LoginState GetLoginState() const override
    {
        return qxguibackend::Account::LoginState::LoggedIn;
    }
    std::shared_ptr<qxguibackend::Account::IAccountSession> GetCurrentSession() const override { return session; }
    boost::shared_ptr<qxpartnerlist::IPartnerList> GetPartnerList() const override { return list; }
};

// What lives for the process: the bundle with the test key ring, the
// computer of group 5 and the list and session the buddy keys reach.
struct World
{
    qxpltest::PListTestBundle bundle{false};
    std::shared_ptr<qxencrypt::BuddyDataEncryption> ring = std::make_shared<qxencrypt::BuddyDataEncryption>(L"pw-ann");
    std::shared_ptr<Session> session = std::make_shared<Session>();
    std::shared_ptr<Root> root = std::make_shared<Root>();
    boost::shared_ptr<List> list;
    // The groups the server reports import their keys into a ring of their
    // own, so that no input replaces a key the other paths rely on.
    qxpltest::PListTestBundle groupBundle{false};
    std::shared_ptr<qxencrypt::BuddyDataEncryption> groupRing =
        std::make_shared<qxencrypt::BuddyDataEncryption>(L"pw-ann");
    boost::shared_ptr<qxpartnerlist::Detail::PListGroupDependency> groupDependency;
    ByteArrayTuple group5Blob = ReadPki("group5.blob");

    World()
    {
        ring->ImportAccountKey(ReadPki("account.blob"));
        ring->ImportGroupKey(kGroup, group5Blob);
        (void)ring->CreateGroupKey(kMoveGroup);
        groupRing->ImportAccountKey(ReadPki("account.blob"));
        groupBundle.data->encryption = groupRing;
        groupBundle.dependency->RefreshSessionData();
        groupDependency = boost::make_shared<qxpartnerlist::Detail::PListGroupDependency>(groupBundle.dependency);
        bundle.data->encryption = ring;
        bundle.dependency->RefreshSessionData();
        list = boost::make_shared<List>(bundle.dependency);
        list->computer = MakeComputer();
        session->SetSessionData(bundle.data);
        root->session = session;
        root->list = list;
    }

    boost::shared_ptr<PListComputer> MakeComputer() const
    {
        const PListComputerData data(PListComputerID(kComputer), PListMarrockID(123456789), PListGroupID(kGroup),
                                     L"pc", qxpartnerlist::PListOnlineStateDetails(0, 0), {}, {}, {}, 1, 0, 0, false,
                                     qxpartnerlist::PListConnectionData());
        return PListComputer::Create(boost::make_shared<qxpartnerlist::Detail::PListComputerDependecy>(
                                         bundle.dependency, boost::make_shared<Router>()),
                                     data);
    }

    boost::shared_ptr<PListContact> MakeContact() const
    {
        const PListContactData data(0, 28, 27, 52, PListContactID(kContact), PListAccountID(kBuddyAccount), L"old",
                                    L"v33", L"someone@example.org", 0, qxpartnerlist::PListConnectionData(), {},
                                    PListGroupID(kGroup), false, "v114", {});
        return boost::make_shared<PListContact>(bundle.dependency, data);
    }
};

World* g_world = nullptr;

std::vector<boost::shared_ptr<BCommand>> Commands(const std::vector<ByteArrayTuple>& elements)
{
    std::vector<boost::shared_ptr<BCommand>> commands;
    for (const auto& element : elements)
    {
        auto command = boost::make_shared<BCommand>();
        if (command->TryDeserialize(element))
            commands.push_back(command);
    }
    return commands;
}

void Pushes(const std::vector<ByteArrayTuple>& elements)
{
    const auto contact = g_world->MakeContact();
    const auto computer = g_world->MakeComputer();
    for (const auto& command : Commands(elements))
    {
        contact->ApplyRenameBuddy(*command);
        contact->ApplyChangeBuddyProperties(*command);
        computer->ApplyRenameBuddy(*command);
        computer->ApplyChangeBuddyProperties(*command);
        g_world->bundle.RunAll();
    }
    (void)contact->GetNote();
    (void)contact->GetBackendNotes();
    (void)contact->GetAlias();
    (void)contact->GetConnectionData();
    (void)computer->GetNote();
    (void)computer->GetPassword();
    (void)computer->GetBackendPassword();
    (void)computer->GetConnectionData();
}

bool IsAccountsOwnKey(const qxencrypt::CryptoKeyRSA& key)
{
    const auto own = g_world->ring->GetAccountPublicKey();
    return own && key.GetPublicKey().GetModulus() == own->GetPublicKey().GetModulus() &&
           key.GetPublicKey().GetPublicExponent() == own->GetPublicKey().GetPublicExponent();
}

// A key that imported must serve to wrap for its buddy.
void CheckWrapsForBuddy(std::uint32_t account)
{
    auto& ring = *g_world->ring;
    ByteArrayTuple wrapped;
    try
    {
        wrapped = ring.ExportGroupKeyForBuddy(kGroup, account);
    }
    catch (const std::exception& e)
    {
        Fail("a buddy key that imported does not wrap the group key:", e.what());
    }
    if (std::get<0>(wrapped) == 0)
        Fail("the group key wrapped for a buddy is empty");
    const auto buddy = ring.GetBuddyPublicKey(account);
    if (!buddy || !IsAccountsOwnKey(*buddy))
        return;
    // Wrapped for the account itself: the account key opens it, and it is
    // group 5's key.
    static const ByteArrayTuple probe = qxhelper::CreateByteArrayTupleCopy("probe", 5);
    try
    {
        ring.ImportGroupKey(kReopenedGroup, wrapped);
        const ByteArrayTuple sealed = ring.EncryptWithGroupKey(kGroup, probe, qxencrypt::BlockCipherModeGCM);
        if (!Same(ring.DecryptWithGroupKey(kReopenedGroup, sealed, qxencrypt::BlockCipherModeGCM), probe))
            Fail("the group key wrapped for the account's own key is another key");
    }
    catch (const std::exception& e)
    {
        Fail("the group key wrapped for the account's own key does not open:", e.what());
    }
}

void KeyAnswers(const std::vector<ByteArrayTuple>& elements)
{
    for (const auto& answer : Commands(elements))
    {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t> permissions;
        std::vector<bool> flags;
        std::vector<std::wstring> texts;
        // Both forms: the rights of a group's accounts and of a user's groups.
        qxpartnerlist::Detail::ReadPermissionsAnswer(answer, {75, 76, 77, 78}, ids, permissions, flags, texts);
        qxpartnerlist::Detail::ReadPermissionsAnswer(answer, {201, 202, 203, 204}, ids, permissions, flags, texts);
        const std::uint32_t account = qxpartnerlist::Detail::KeyAnswerAccount(answer);
        if (!qxpartnerlist::Detail::KeyAnswerNamesAskedAccount(answer, kBuddyAccount, L"partner_keys_fuzz"))
            continue;
        if (qxpartnerlist::Detail::ImportBuddyKey(*g_world->ring, account, *answer, L"partner_keys_fuzz"))
            CheckWrapsForBuddy(account);
    }
}

template <typename Read>
void Tolerating(Read read)
{
    try
    {
        read();
    }
    catch (const std::exception&)
    {
    }
}

void Blobs(const std::vector<ByteArrayTuple>& elements)
{
    auto& ring = *g_world->ring;
    const auto at = [&elements](std::size_t i) { return i < elements.size() ? elements[i] : ByteArrayTuple(); };
    Tolerating([&] { ring.ImportGroupKey(kOtherGroup, at(0)); });
    Tolerating([&] { (void)ring.DecryptStringWithGroupKey(kGroup, at(1)); });
    Tolerating([&] { (void)ring.DecryptKeyWithGroupKey(kGroup, at(2), qxencrypt::BlockCipherModeGCM); });
    Tolerating([&] { (void)ring.DecryptWithGroupKey(kGroup, at(3), qxencrypt::BlockCipherModeGCM); });
    Tolerating([&] { ring.AddBuddyKey(kBuddyAccount, at(4)); });
    if (elements.size() > 5)
        Tolerating([&] { qxencrypt::BuddyDataEncryption(L"pw-ann").ImportAccountKey(at(5)); });
}

void BuddyData(const std::vector<ByteArrayTuple>& elements)
{
    if (elements.size() < 2)
        return;
    auto network = std::make_shared<qxsntest::ScriptedSecureNetwork>();
    auto keys = qxmodellocator::BuddiesKeysSessionPersistence::Create(network);
    keys->InitializeWithBackendRoot(g_world->root);
    g_world->root->loginState(qxguibackend::Account::LoginState::LoggedIn, qxguibackend::ErrorCode(0));
    int outcomes = 0;
    keys->DecryptBuddyData(
        kComputer, elements[1], [&outcomes](const ByteArrayTuple&) { ++outcomes; }, [&outcomes] { ++outcomes; });
    BCommand answer;
    if (network->SentCount() == 1 && answer.TryDeserialize(elements[0]))
        network->Answer(answer);
    else if (network->SentCount() == 1)
        network->Answer(BCommand(), boost::system::errc::make_error_code(boost::system::errc::timed_out));
    g_world->session->dispatcher->RunAll();
    // Whatever the provider asked next (a key it made) is refused.
    while (network->SentCount() > 0)
    {
        network->Answer(BCommand(), boost::system::errc::make_error_code(boost::system::errc::timed_out));
        g_world->session->dispatcher->RunAll();
    }
    if (outcomes != 1)
        std::abort();
}
// The key the provider's answer holds for the computer, opened with the
// computer's group key; empty when it holds none that opens.
ByteArrayTuple ProvidedKey(const BCommand& answer)
{
    try
    {
        const auto key =
            g_world->ring->DecryptKeyWithGroupKey(kGroup, answer.GetParam(2), qxencrypt::BlockCipherModeGCM);
        if (key)
            return qxhelper::CreateByteArrayTupleCopy(key->GetKeyBytes().data(), key->GetKeyBytes().size());
    }
    catch (const std::exception&)
    {
    }
    return {};
}

void MoveBuddy(const std::vector<ByteArrayTuple>& elements)
{
    if (elements.size() < 2)
        return;
    const std::uint8_t choices = std::get<0>(elements[1]) > 0 ? std::get<1>(elements[1])[0] : 0;
    const std::uint32_t newGroup = (choices & 1) != 0 ? kMoveGroup : kGroup;
    auto network = std::make_shared<qxsntest::ScriptedSecureNetwork>();
    auto keys = qxmodellocator::BuddiesKeysSessionPersistence::Create(network);
    keys->InitializeWithBackendRoot(g_world->root);
    g_world->root->loginState(qxguibackend::Account::LoginState::LoggedIn, qxguibackend::ErrorCode(0));
    BCommand answer;
    const bool answered = answer.TryDeserialize(elements[0]);
    // Every request of the provider gets the input's answer, the first one
    // only: whatever it asks next (a key it made) is refused.
    bool given = false;
    const auto answerAll = [&]
    {
        while (network->SentCount() > 0)
        {
            if (answered && !given)
                network->Answer(answer);
            else
                network->Answer(BCommand(), boost::system::errc::make_error_code(boost::system::errc::timed_out));
            given = true;
            g_world->session->dispatcher->RunAll();
        }
        g_world->session->dispatcher->RunAll();
    };
    if ((choices & 2) != 0 && elements.size() > 2)
    {
        keys->DecryptBuddyData(
            kComputer, elements[2], [](const ByteArrayTuple&) {}, [] {});
        answerAll();
    }
    int outcomes = 0;
    ByteArrayTuple moved;
    bool keyHandedBack = false;
    keys->HandleMoveBuddy(
        kComputer, newGroup,
        [&](const qxhelper::CByteArrayWrapper& key)
        {
            ++outcomes;
            keyHandedBack = true;
            moved = key.ToByteArrayTuple();
        },
        [&outcomes] { ++outcomes; });
    answerAll();
    if (outcomes != 1)
        Fail("a move was not answered exactly once");
    if (!keyHandedBack || std::get<0>(moved) == 0)
        return;
    ByteArrayTuple opened;
    try
    {
        const auto key = g_world->ring->DecryptKeyWithGroupKey(newGroup, moved, qxencrypt::BlockCipherModeGCM);
        opened = qxhelper::CreateByteArrayTupleCopy(key->GetKeyBytes().data(), key->GetKeyBytes().size());
    }
    catch (const std::exception& e)
    {
        Fail("the moved key does not open with the new group's key:", e.what());
    }
    if (!answered || !Same(opened, ProvidedKey(answer)))
        Fail("the moved key is not the key the provider gave");
}

std::uint32_t ExactValue(const BCommand& command, std::uint8_t id, std::size_t size)
{
    const ByteArrayTuple value = command.GetParam(id);
    if (std::get<0>(value) != size)
        return 0;
    std::uint32_t result = 0;
    std::memcpy(&result, std::get<1>(value).get(), size);
    return result;
}

void Groups(const std::vector<ByteArrayTuple>& elements)
{
    using namespace qxpartnerlist;
    using namespace qxpartnerlist::Detail;
    static const ByteArrayTuple probe = qxhelper::CreateByteArrayTupleCopy("probe", 5);
    for (const auto& command : Commands(elements))
    {
        const PListGroupFromCommand read = ReadGroupFromCommand(*command);
        const std::uint32_t id = ExactValue(*command, PartnerListWire::ParamGroupId, 4);
        if (read.data.GetID().GetValue() != id ||
            read.data.GetName() != command->GetParamString(PartnerListWire::ParamGroupName).second ||
            read.data.IsOwnGroup() != (ExactValue(*command, PartnerListWire::ParamOwnGroup, 1) != 0) ||
            !Same(read.keyBlob, command->GetParam(PartnerListWire::ParamGroupKeyBlob)))
            Fail("a group read from a command is not the command's");
        const auto group = CreateGroupFromCommand(*command, g_world->groupDependency);
        g_world->groupBundle.RunAll();
        const bool added = command->GetCommandType() == PartnerListWire::TypeAddGroup ||
                           command->GetCommandType() == PartnerListWire::TypeGroupAddedPush;
        if (static_cast<bool>(group) != added)
            Fail("a group was made of a command that adds none, or none of one that adds it");
        if (!group)
            continue;
        if (group->GetBackendID().GetValue() != id || group->GetBackendData().GetName() != read.data.GetName())
            Fail("the group made is not the one the command reports");
        // The key of group 5, wrapped for the account, is the group's key.
        if (Same(read.keyBlob, g_world->group5Blob))
        {
            const ByteArrayTuple sealed =
                g_world->ring->EncryptWithGroupKey(kGroup, probe, qxencrypt::BlockCipherModeGCM);
            if (!g_world->groupRing->HasGroupKey(id) ||
                !Same(g_world->groupRing->DecryptWithGroupKey(id, sealed, qxencrypt::BlockCipherModeGCM), probe))
                Fail("a group's key from its command is not in the key ring");
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qxfuzz::QuietLogs();
    if (g_world == nullptr)
        g_world = new World();
    if (size == 0)
        return 0;
    std::vector<ByteArrayTuple> elements;
    qxfuzz::WalkLengthPrefixed(data + 1, size - 1,
                               [&elements](const std::uint8_t* element, std::size_t length)
                               {
                                   elements.push_back(qxhelper::CreateByteArrayTupleCopy(element, length));
                                   return true;
                               });
    switch (data[0] % 6)
    {
    case 0:
        Pushes(elements);
        break;
    case 1:
        KeyAnswers(elements);
        break;
    case 2:
        Blobs(elements);
        break;
    case 3:
        BuddyData(elements);
        break;
    case 4:
        MoveBuddy(elements);
        break;
    default:
        Groups(elements);
        break;
    }
    g_world->bundle.RunAll();
    g_world->groupBundle.RunAll();
    return 0;
}

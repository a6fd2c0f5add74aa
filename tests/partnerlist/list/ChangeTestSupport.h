#pragma once

// What the tests of creating, removing and moving share: a partner list over
// hand-run dispatchers and the recording sender, loaded with groups of two
// owners (one without a key), computers and a contact whose secrets are
// sealed with their group's key; a buddy-keys move handler the test answers
// by hand; and one record of everything the caller and the observers heard,
// in the order they heard it.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/IComputerMaps.h"
#include "partnerlist/core/IContactComputerMaps.h"
#include "partnerlist/core/IContactMaps.h"
#include "partnerlist/core/IGroupMaps.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPListContact.h"
#include "partnerlist/core/IPListGroup.h"
#include "partnerlist/list/PartnerList.h"
#include "partnerlist/list/PartnerListLoader.h"
#include "tests/support/PartnerListFixture.h"

namespace qxchangetest
{

using qxguibackend::ErrorCode;
using qxpartnerlist::Detail::PartnerList;

// Own groups A and B and a group of account 12. Group 33 is not in the
// list, so this client holds no key for it (a listed group without a key
// gets one made at once).
constexpr std::uint32_t kGroupA = 31;
constexpr std::uint32_t kGroupB = 2147483650u;
constexpr std::uint32_t kGroupOther = 32;
constexpr std::uint32_t kGroupUnlisted = 33;
constexpr std::uint32_t kOtherOwner = 12;
// Computer 5 has a password and a note, computer 6 neither; contact 8
// (account 12) has a note and two computers.
constexpr std::uint32_t kComputer = 5;
constexpr std::uint32_t kBareComputer = 6;
constexpr std::uint32_t kContact = 8;
// In the unlisted group, with a password no key here opens.
constexpr std::uint32_t kUnreadableComputer = 7;
constexpr std::uint32_t kMarrock = 123456789;

const std::wstring kPassword = L"hunter2 p\u00e4ss";
const std::wstring kNote = L"rack 4, second shelf";
const std::wstring kContactNote = L"met at the fair";

inline std::vector<std::uint8_t> Bytes(const qxhelper::ByteArrayTuple& bytes)
{
    if (std::get<0>(bytes) == 0)
        return {};
    return std::vector<std::uint8_t>(std::get<1>(bytes).get(), std::get<1>(bytes).get() + std::get<0>(bytes));
}

inline std::vector<std::uint8_t> Bytes(const qxhelper::CByteArrayWrapper& bytes)
{
    if (bytes.IsEmpty())
        return {};
    return std::vector<std::uint8_t>(bytes.GetData().get(), bytes.GetData().get() + bytes.GetSize());
}

// The parameter ids of a command.
inline std::vector<int> ParamIds(const qxhelper::BCommand& command)
{
    std::vector<int> ids;
    for (const std::uint8_t id : command.GetParamIds())
        ids.push_back(id);
    return ids;
}

// One line per thing heard: "result", "error <id> <category> <message>",
// "computer added 5", "computer moved 5 31>32", "contact added 8", ...
struct Heard
{
    std::vector<std::string> lines;
    std::vector<ErrorCode> errors;
    int results = 0;

    void Error(const ErrorCode& error)
    {
        errors.push_back(error);
        lines.push_back("error");
    }
};

struct ListFixture
{
    // keysHandler false: a list made without a buddy-keys move handler;
    // with one, the handler keeps each move for the test to answer.
    explicit ListFixture(bool withKeyRing = true, bool keysHandler = true)
        : bundle(Options(withKeyRing, keysHandler)), list(bundle.list)
    {
        if (bundle.keys)
            bundle.keys->answer = qxpltest::FakeBuddiesKeysMoveHandler::Answer::Keep;
        list->RegisterComputerAddedSlot(
            [h = heard](const qxpartnerlist::PListComputerAddedSignalArgs& args)
            {
                std::string line = "computer added";
                for (const auto& c : args.GetComputers())
                    line += " " + std::to_string(c->GetID().GetValue());
                h->lines.push_back(line);
            });
        list->RegisterComputerMovedSlot(
            [h = heard](const qxpartnerlist::PListComputerMovedSignalArgs& args)
            {
                h->lines.push_back("computer moved " + std::to_string(args.GetComputer()->GetID().GetValue()) + " " +
                                   std::to_string(args.GetOldGroupID().GetValue()) + ">" +
                                   std::to_string(args.GetNewGroupID().GetValue()));
            });
        list->RegisterComputerRemovedSlot(
            [h = heard](const qxpartnerlist::PListComputerRemovedSignalArgs& args)
            { h->lines.push_back("computer removed " + std::to_string(args.GetComputer()->GetID().GetValue())); });
        list->RegisterContactAddedSlot(
            [h = heard](const qxpartnerlist::PListContactAddedSignalArgs& args)
            { h->lines.push_back("contact added " + std::to_string(args.GetContact()->GetID().GetValue())); });
        list->RegisterContactMovedSlot(
            [h = heard](const qxpartnerlist::PListContactMovedSignalArgs& args)
            {
                h->lines.push_back("contact moved " + std::to_string(args.GetContact()->GetID().GetValue()) + " " +
                                   std::to_string(args.GetOldGroupID().GetValue()) + ">" +
                                   std::to_string(args.GetNewGroupID().GetValue()));
            });
        list->RegisterContactRemovedSlot(
            [h = heard](const qxpartnerlist::PListContactRemovedSignalArgs& args)
            { h->lines.push_back("contact removed " + std::to_string(args.GetContact()->GetID().GetValue())); });
        list->RegisterGroupAddedSlot(
            [h = heard](const qxpartnerlist::PListGroupAddedSignalArgs& args)
            { h->lines.push_back("group added " + std::to_string(args.GetGroup()->GetID().GetValue())); });
        list->RegisterGroupRemovedSlot(
            [h = heard](const qxpartnerlist::PListGroupRemovedSignalArgs& args)
            { h->lines.push_back("group removed " + std::to_string(args.GetGroup()->GetID().GetValue())); });
    }

    ~ListFixture()
    {
        if (list)
            list->Dispose();
        bundle.list.reset();
    }

    qxencrypt::IBuddyDataEncryption& Ring() { return *bundle.data->encryption; }

    // Loads the list described above and forgets what that made heard.
    // Without a key ring the secrets are bytes no key opens.
    void Load()
    {
        const auto ring = bundle.data->encryption;
        const auto seal = [&](std::uint32_t group, const std::wstring& text) {
            return ring ? ring->EncryptStringWithGroupKey(group, text)
                        : qxhelper::CreateByteArrayTupleCopy("sealed", 6);
        };
        qxpartnerlistparser::ParseListResult listed;
        for (const std::uint32_t id : {kGroupA, kGroupB, kGroupOther})
        {
            qxpartnerlistparser::ParsedGroup group;
            group.groupId = id;
            group.name = L"group " + std::to_wstring(id);
            group.ownGroup = id != kGroupOther;
            group.ownerAccountId = group.ownGroup ? 0 : kOtherOwner;
            if (ring)
                group.keyBlob = ring->CreateGroupKey(id);
            listed.groups.push_back(group);
        }
        qxpartnerlistparser::ParsedBuddy computer;
        computer.buddyId = kComputer;
        computer.marrockId = kMarrock;
        computer.groupId = kGroupA;
        computer.alias = L"desk";
        computer.encryptedPassword = seal(kGroupA, kPassword);
        computer.encryptedNote = seal(kGroupA, kNote);
        listed.computers.push_back(computer);
        qxpartnerlistparser::ParsedBuddy bare;
        bare.buddyId = kBareComputer;
        bare.marrockId = kMarrock + 1;
        bare.groupId = kGroupA;
        listed.computers.push_back(bare);
        // Its password was sealed with a key this client never got.
        qxpartnerlistparser::ParsedBuddy unreadable;
        unreadable.buddyId = kUnreadableComputer;
        unreadable.marrockId = kMarrock + 2;
        unreadable.groupId = kGroupUnlisted;
        unreadable.encryptedPassword = qxhelper::CreateByteArrayTupleCopy("0123456789abcdef", 16);
        listed.computers.push_back(unreadable);
        qxpartnerlistparser::ParsedBuddy contact;
        contact.buddyId = kContact;
        contact.accountId = kOtherOwner;
        contact.groupId = kGroupA;
        contact.encryptedNote = seal(kGroupA, kContactNote);
        listed.contacts.push_back(contact);
        for (const std::uint32_t number : {1u, 2u})
        {
            qxpartnerlistparser::ParsedContactComputer cc;
            cc.contactId = kContact;
            cc.number = number;
            cc.marrockId = kMarrock + 10 + number;
            listed.contactComputers.push_back(cc);
        }
        list->GetLoader()->ApplyParseListResult(listed, 31);
        bundle.RunAll();
        EXPECT_TRUE(bundle.sender->sent.empty());
        heard->lines.clear();
    }

    // A caller's callback that writes into heard; with `also`, a check that
    // runs inside the result handler, before anything after it.
    template <typename T>
    boost::shared_ptr<qxguibackend::ResultAndErrorCallback<T>> Callback(std::function<void(const T&)> also = {})
    {
        const auto h = heard;
        return boost::make_shared<qxguibackend::ResultAndErrorCallback<T>>(
            [h, also](T value)
            {
                ++h->results;
                h->lines.push_back("result");
                if (also)
                    also(value);
            },
            [h](const ErrorCode& error) { h->Error(error); });
    }

    // The sent commands' types, in order.
    std::vector<int> SentTypes() const
    {
        std::vector<int> types;
        for (const auto& sent : bundle.sender->sent)
            types.push_back(sent.command.GetCommandType());
        return types;
    }

    bool InBackend(qxpartnerlist::PListComputerID id) const
    {
        return static_cast<bool>(list->GetBackendMaps().computers->GetComputer(id));
    }
    bool InGui(qxpartnerlist::PListComputerID id) const
    {
        return static_cast<bool>(list->GetGuiMaps().computers->GetComputer(id));
    }

    static qxpltest::PartnerListFixtureOptions Options(bool withKeyRing, bool keysHandler)
    {
        qxpltest::PartnerListFixtureOptions options;
        options.withEncryption = withKeyRing;
        options.withKeysHandler = keysHandler;
        return options;
    }

    qxpltest::PartnerListFixture bundle;
    // The fixture's list; reset by a test that destroys it.
    boost::shared_ptr<PartnerList> list;
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

// The last error the caller heard as "id category message".
inline std::string Describe(const ErrorCode& error)
{
    std::string message;
    for (const wchar_t c : error.GetMessage())
        message += static_cast<char>(c);
    return std::to_string(error.GetId()) + " " + std::to_string(error.GetCategory()) + " " + message;
}

} // namespace qxchangetest

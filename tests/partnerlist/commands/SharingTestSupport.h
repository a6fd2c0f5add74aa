#pragma once

// What the sharing tests share: other accounts with key rings of their own
// (so that a wrapped group key can be shown to open for its receiver), key
// answers as the server sends them, and recorders of operation outcomes.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "crypto/BuddyDataEncryption.h"
#include "foundation/commands/BCommand.h"
#include "tests/support/Hex.h"

namespace qxpltest
{

// Another account: its public key as the server hands it out, and its own
// key ring holding the private half.
struct OtherAccount
{
    qxhelper::ByteArrayTuple publicKey;
    std::shared_ptr<qxencrypt::BuddyDataEncryption> ring;
};

// Made once per account id and test program (RSA key generation is slow
// under the sanitizers); threaded tests ask for accounts from several threads.
inline const OtherAccount& Account(std::uint32_t id)
{
    static std::mutex mutex;
    static std::map<std::uint32_t, OtherAccount> accounts;
    std::lock_guard<std::mutex> guard(mutex);
    auto found = accounts.find(id);
    if (found != accounts.end())
        return found->second;
    const std::wstring password = L"account " + std::to_wstring(id);
    OtherAccount account;
    qxhelper::ByteArrayTuple forPassword, first, forMaster, second;
    qxencrypt::BuddyDataEncryption::CreateAccountKeys(password, 1, account.publicKey, forPassword, first, forMaster,
                                                      second);
    account.ring = std::make_shared<qxencrypt::BuddyDataEncryption>(password);
    account.ring->ImportAccountKey(forPassword);
    return accounts.emplace(id, account).first->second;
}

// True when the account's own ring unwraps the blob as the group's key and
// that key decrypts what the sharing ring encrypted for the group.
inline bool OpensFor(std::uint32_t account, std::uint32_t group, const qxhelper::ByteArrayTuple& blob,
                     const qxencrypt::IBuddyDataEncryption& sharer)
{
    const auto& ring = Account(account).ring;
    try
    {
        ring->ImportGroupKey(group, blob);
        const std::wstring text = L"shared with " + std::to_wstring(account);
        return ring->DecryptStringWithGroupKey(group, sharer.EncryptStringWithGroupKey(group, text)) == text;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// A key answer (type 94): the account in 200, its public key in 201.
inline qxhelper::BCommandPtr KeyAnswer(std::uint32_t account, const qxhelper::ByteArrayTuple& publicKey)
{
    auto answer = boost::make_shared<qxhelper::BCommand>(94);
    answer->AddParamValue(200, account);
    answer->AddParamByteArray(201, publicKey);
    return answer;
}

inline qxhelper::BCommandPtr Answer(std::uint8_t type = 1) { return boost::make_shared<qxhelper::BCommand>(type); }

inline std::string Hex(const qxhelper::ByteArrayTuple& bytes)
{
    return qxpeers::BytesToHex(bytes, qxpeers::HexCase::Upper);
}

inline std::string ParamHex(const qxhelper::BCommand& command, std::uint8_t id) { return Hex(command.GetParam(id)); }

// Parameter id -> hex of its bytes; "*" only asks that it is there. The
// command must hold exactly these parameters.
using Params = std::map<std::uint8_t, std::string>;

inline void ExpectParams(const qxhelper::BCommand& command, const Params& expected)
{
    std::vector<std::uint8_t> ids;
    for (const auto& param : expected)
    {
        ids.push_back(param.first);
        if (param.second != "*")
        {
            EXPECT_EQ(ParamHex(command, param.first), param.second) << "parameter " << int(param.first);
        }
    }
    EXPECT_EQ(command.GetParamIds(), ids);
}

// A command one builder call makes: its type and exactly these parameters.
struct CommandCase
{
    const char* name;
    std::function<qxhelper::BCommand()> build;
    std::uint8_t type;
    Params params;
};

inline void ExpectCommands(const std::vector<CommandCase>& cases)
{
    for (const CommandCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const qxhelper::BCommand command = c.build();
        EXPECT_EQ(command.GetCommandType(), c.type);
        ExpectParams(command, c.params);
    }
}

// The four parallel lists a permissions answer parses into.
struct PermissionLists
{
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> values;
    std::vector<bool> flags;
    std::vector<std::wstring> names;
};

template <typename Command>
PermissionLists ParsePermissions(Command&& command, const qxhelper::BCommandPtr& answer)
{
    PermissionLists lists;
    command.ParsePermissionsAnswer(answer, lists.ids, lists.values, lists.flags, lists.names);
    return lists;
}

// Every outcome an operation delivered; the test owns it, the callback holds
// it, so a late outcome never reaches a dead test object.
template <typename T>
struct Outcome
{
    std::vector<T> results;
    std::vector<qxguibackend::ErrorCode> errors;

    std::size_t Count() const { return results.size() + errors.size(); }

    boost::shared_ptr<qxguibackend::ResultAndErrorCallback<T>> Callback(const std::shared_ptr<Outcome>& self) const
    {
        return boost::make_shared<qxguibackend::ResultAndErrorCallback<T>>(
            [self](T value) { self->results.push_back(value); },
            [self](const qxguibackend::ErrorCode& error) { self->errors.push_back(error); });
    }
};

template <typename T>
struct Recorder
{
    std::shared_ptr<Outcome<T>> outcome = std::make_shared<Outcome<T>>();
    boost::shared_ptr<qxguibackend::ResultAndErrorCallback<T>> callback = outcome->Callback(outcome);
};

} // namespace qxpltest

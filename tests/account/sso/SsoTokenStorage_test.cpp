// The token store's two exchanges over a secure network the test answers by
// hand: what goes to destination 25, and how each answer is mapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>

#include "account/sso/SsoTokenStorage.h"
#include "foundation/commands/BCommand.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedSecureNetwork.h"

namespace
{

using cryptotest::Hex;
using cryptotest::Tuple;
using qxguibackend::Detail::ISsoTokenStorage;
using qxguibackend::Detail::SsoTokenStorage;
using qxhelper::BCommand;

struct GetOutcome
{
    int calls = 0;
    ISsoTokenStorage::ErrorCode error = ISsoTokenStorage::NoError;
    std::uint32_t tokenId = 99;
    std::string token;
};

class SsoTokenStorageTest : public ::testing::Test
{
protected:
    ISsoTokenStorage::GetCallback GetInto(const std::shared_ptr<GetOutcome>& outcome)
    {
        return
            [outcome](ISsoTokenStorage::ErrorCode error, std::uint32_t tokenId, const qxhelper::ByteArrayTuple& token)
        {
            ++outcome->calls;
            outcome->error = error;
            outcome->tokenId = tokenId;
            outcome->token = Hex(token);
        };
    }

    std::shared_ptr<qxsntest::ScriptedSecureNetwork> network_ = std::make_shared<qxsntest::ScriptedSecureNetwork>();
    std::shared_ptr<SsoTokenStorage> storage_ = SsoTokenStorage::Create(network_);
};

BCommand Answer(std::uint8_t type, boost::optional<std::int32_t> code,
                boost::optional<std::uint32_t> tokenId = boost::none, const std::string& tokenHex = "",
                std::uint8_t commandClass = 66)
{
    BCommand answer(type);
    answer.SetCommandClass(commandClass);
    if (code)
        answer.AddParamValue(1, *code);
    if (tokenId)
        answer.AddParamValue(2, *tokenId);
    if (!tokenHex.empty())
        answer.AddParamByteArray(3, Tuple(cryptotest::FromHex(tokenHex)));
    return answer;
}

TEST_F(SsoTokenStorageTest, GetSendsTheVerificationTokenAndMapsEachAnswer)
{
    const auto transport = boost::system::errc::make_error_code(boost::system::errc::timed_out);
    const struct
    {
        const char* what;
        BCommand answer;
        boost::system::error_code error;
        ISsoTokenStorage::ErrorCode expected;
        std::uint32_t tokenId;
        std::string token;
        const char* line;
    } cases[] = {
        {"found", Answer(36, 0, 7u, "abcd"), {}, ISsoTokenStorage::NoError, 7, "abcd", ""},
        {"none stored, nothing else", Answer(36, 5), {}, ISsoTokenStorage::TokenNotFound, 0, "", ""},
        {"server error", Answer(36, 3, 7u, "abcd"), {}, ISsoTokenStorage::Failed, 0, "", "error occured: ErrorCode: 3"},
        {"no error code",
         Answer(36, boost::none, 7u, "abcd"),
         {},
         ISsoTokenStorage::Failed,
         0,
         "",
         "Required Parameter (errorCode) missing"},
        {"no token", Answer(36, 0, 7u), {}, ISsoTokenStorage::Failed, 0, "", "Required Parameter (token) missing"},
        {"no token id",
         Answer(36, 0, boost::none, "abcd"),
         {},
         ISsoTokenStorage::Failed,
         0,
         "",
         "Required Parameter (tokenid) missing"},
        {"other type",
         Answer(38, 0, 7u, "abcd"),
         {},
         ISsoTokenStorage::Failed,
         0,
         "",
         "Received invalid type of command!"},
        {"other class",
         Answer(36, 0, 7u, "abcd", 61),
         {},
         ISsoTokenStorage::Failed,
         0,
         "",
         "Received invalid type of command!"},
        {"transport", BCommand(), transport, ISsoTokenStorage::Failed, 0, "",
         " SsoTokenStorage::GetSsoLoginToken: Internal error!"},
    };
    for (const auto& c : cases)
    {
        auto outcome = std::make_shared<GetOutcome>();
        storage_->GetSsoLoginToken(Tuple(cryptotest::FromHex("0102")), GetInto(outcome));
        ASSERT_EQ(1u, network_->SentCount()) << c.what;
        qxtestlog::LogCapture log;
        const auto sent = network_->TakeSent();
        sent.callback(c.error, c.answer);
        EXPECT_EQ(25u, sent.destination);
        EXPECT_EQ(66, sent.command.GetCommandClass());
        EXPECT_EQ(35, sent.command.GetCommandType());
        EXPECT_EQ("0102", Hex(sent.command.GetParam(1)));
        EXPECT_EQ(1, outcome->calls) << c.what;
        EXPECT_EQ(c.expected, outcome->error) << c.what;
        EXPECT_EQ(c.tokenId, outcome->tokenId) << c.what;
        EXPECT_EQ(c.token, outcome->token) << c.what;
        if (*c.line)
        {
            EXPECT_TRUE(log.Contains(c.line)) << c.what << ": " << log.Since();
        }
        else
        {
            EXPECT_FALSE(log.Contains("SsoTokenStorage")) << c.what;
        }
    }
}

TEST_F(SsoTokenStorageTest, StoreSendsTheThreeValuesAndMapsEachAnswer)
{
    const struct
    {
        const char* what;
        BCommand answer;
        ISsoTokenStorage::ErrorCode expected;
        const char* line;
    } cases[] = {
        {"stored", Answer(38, 0), ISsoTokenStorage::NoError, ""},
        {"server error", Answer(38, 4), ISsoTokenStorage::Failed, "error occured: ErrorCode: 4"},
        {"no error code", Answer(38, boost::none), ISsoTokenStorage::Failed, "Required Parameter (errorCode) missing"},
        {"other type", Answer(36, 0), ISsoTokenStorage::Failed, "Received invalid type of command!"},
    };
    for (const auto& c : cases)
    {
        std::vector<ISsoTokenStorage::ErrorCode> outcomes;
        storage_->StoreSsoLoginToken(Tuple(cryptotest::FromHex("0102")), 0x01020304, Tuple(cryptotest::FromHex("aabb")),
                                     [&](ISsoTokenStorage::ErrorCode error) { outcomes.push_back(error); });
        qxtestlog::LogCapture log;
        const BCommand sent = network_->Answer(c.answer);
        EXPECT_EQ(37, sent.GetCommandType());
        EXPECT_EQ("0102", Hex(sent.GetParam(1)));
        EXPECT_EQ(0x01020304u, sent.GetParamValue<std::uint32_t>(2).second);
        EXPECT_EQ("aabb", Hex(sent.GetParam(3)));
        ASSERT_EQ(1u, outcomes.size()) << c.what;
        EXPECT_EQ(c.expected, outcomes[0]) << c.what;
        if (*c.line)
        {
            EXPECT_TRUE(log.Contains(c.line)) << c.what;
        }
    }
    std::vector<ISsoTokenStorage::ErrorCode> outcomes;
    storage_->StoreSsoLoginToken(Tuple(cryptotest::FromHex("01")), 1, Tuple(cryptotest::FromHex("aa")),
                                 [&](ISsoTokenStorage::ErrorCode error) { outcomes.push_back(error); });
    network_->Answer(BCommand(), boost::system::errc::make_error_code(boost::system::errc::connection_refused));
    EXPECT_EQ(std::vector<ISsoTokenStorage::ErrorCode>{ISsoTokenStorage::Failed}, outcomes);
}

TEST_F(SsoTokenStorageTest, EmptyArgumentsAreRefusedAtOnceWithoutSending)
{
    qxtestlog::LogCapture log;
    auto outcome = std::make_shared<GetOutcome>();
    storage_->GetSsoLoginToken(qxhelper::ByteArrayTuple(), GetInto(outcome));
    EXPECT_EQ(1, outcome->calls);
    EXPECT_EQ(ISsoTokenStorage::InvalidArguments, outcome->error);
    EXPECT_TRUE(log.Contains("SsoTokenStorage::GetSsoLoginToken: empty ssoVerificationToken given."));

    const auto some = Tuple(cryptotest::FromHex("01"));
    const struct
    {
        qxhelper::ByteArrayTuple verification;
        std::uint32_t tokenId;
        qxhelper::ByteArrayTuple blob;
    } cases[] = {{qxhelper::ByteArrayTuple(), 1, some}, {some, 1, qxhelper::ByteArrayTuple()}, {some, 0, some}};
    for (const auto& c : cases)
    {
        std::vector<ISsoTokenStorage::ErrorCode> outcomes;
        storage_->StoreSsoLoginToken(c.verification, c.tokenId, c.blob,
                                     [&](ISsoTokenStorage::ErrorCode error) { outcomes.push_back(error); });
        EXPECT_EQ(std::vector<ISsoTokenStorage::ErrorCode>{ISsoTokenStorage::InvalidArguments}, outcomes);
    }
    EXPECT_EQ(3u, log.Count("empty ssoVerificationToken or ssoLoginToken given."));
    EXPECT_EQ(0u, network_->SentCount());
    EXPECT_FALSE(SsoTokenStorage::Create(nullptr));
}

} // namespace

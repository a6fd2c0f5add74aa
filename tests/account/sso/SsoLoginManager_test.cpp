// The manager over the real exchange and token store on a secure network the
// test drives by hand: a notification leads to the token fetch, the answer to
// a login with or without the stored token, and a token made after a password
// login is stored encrypted under the notification's values.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "account/login/machine/ISsoLoginManager.h"
#include "account/sso/SSOAuthentication.h"
#include "account/sso/SsoLoginManager.h"
#include "account/sso/SsoTokenEncryption.h"
#include "account/sso/SsoTokenStorage.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/TextConversion.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedSecureNetwork.h"

namespace
{

using cryptotest::FromHex;
using cryptotest::Hex;
using cryptotest::Tuple;
using qxguibackend::Detail::ISsoLoginManager;
using qxguibackend::Detail::ISsoTokenStorage;
using qxguibackend::Detail::SSOAuthentication;
using qxguibackend::Detail::SsoLoginManager;
using qxguibackend::Detail::SsoTokenEncryption;
using qxguibackend::Detail::SsoTokenStorage;
using qxhelper::BCommand;

// Nothing here waits: the test hands over each notification and answer itself, and the callbacks
// have run by the time Deliver or Answer returns. Outcomes can therefore be compared right after
// the call.
class SsoLoginManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept beside the manager because the tests read the correlation id from it, and one test
        // builds a second manager on it.
        auth_ = SSOAuthentication::Create(77, network_);
        manager_ = std::make_shared<SsoLoginManager>(SsoTokenStorage::Create(network_), auth_);
    }

    // Starts the login and delivers the matching notification; answers the
    // query first so that the URL is known.
    void StartAndNotify()
    {
        manager_->StartSsoLogin(
            L"ann@example.test",
            [this](const qxhelper::ByteArrayTuple& verification,
                   const boost::optional<ISsoLoginManager::LoginToken>& token)
            {
                // Flattens the outcome to one line: token 501 with text "stored token" gives
                // "result c0ffee 501 stored token", and no token gives "result c0ffee none".
                outcomes_.push_back(
                    "result " + Hex(verification) + " " +
                    (token ? std::to_string(token->TokenId) + " " + qxstd::ToUtf8(token->Token) : "none"));
            },
            [this] { outcomes_.push_back("cancel"); });
        BCommand notification(1);
        notification.SetCommandClass(61);
        notification.AddParamValue(1, std::int32_t(0));
        notification.AddParamByteArray(2, Tuple(FromHex("c0ffee")));
        // Read after StartSsoLogin, so that it is the id of the login that is waiting.
        notification.AddParamValue(3, auth_->GetCorrelationId());
        notification.AddParamString(4, L"the key text");
        ASSERT_TRUE(network_->Deliver(notification).given);
    }

    // The service's reply to a token fetch. A zero id or an empty blob leaves its parameter out
    // instead of sending it empty, so GetAnswer(5, 0, {}) carries the code alone.
    BCommand GetAnswer(std::int32_t code, std::uint32_t tokenId, const qxhelper::ByteArrayTuple& blob)
    {
        BCommand answer(36);
        answer.SetCommandClass(66);
        answer.AddParamValue(1, code);
        if (tokenId != 0)
            answer.AddParamValue(2, tokenId);
        if (std::get<0>(blob) != 0)
            answer.AddParamByteArray(3, blob);
        return answer;
    }

    // Declared with its value, since SetUp builds both the authentication and the token storage on
    // this one network.
    std::shared_ptr<qxsntest::ScriptedSecureNetwork> network_ = std::make_shared<qxsntest::ScriptedSecureNetwork>();
    std::shared_ptr<SSOAuthentication> auth_;
    std::shared_ptr<SsoLoginManager> manager_;
    std::vector<std::string> outcomes_;
};

TEST_F(SsoLoginManagerTest, QueryKeepsTheLoginUrlForTheMachine)
{
    // Each answer becomes ok, active and the data in hex: "110a" is ok 1, active 1 and the single
    // byte 0a.
    std::vector<std::string> answers;
    manager_->IsSsoActive(
        L"ann@example.test", [&](bool ok, bool active, const boost::optional<qxhelper::ByteArrayTuple>& data)
        { answers.push_back(std::to_string(ok) + std::to_string(active) + (data ? Hex(*data) : "-")); });
    BCommand answer(2);
    answer.SetCommandClass(66);
    answer.AddParamValue(1, std::int32_t(0));
    answer.AddParamValue(2, true);
    answer.AddParamString(3, L"https://sso.test/login");
    answer.AddParamByteArray(4, Tuple(FromHex("0a")));
    network_->Answer(answer);
    EXPECT_EQ(std::vector<std::string>{"110a"}, answers);
    // The service sent only the bare address. The encoded e-mail address, the correlation id and
    // the device id 77 were added on this side.
    EXPECT_EQ(L"https://sso.test/login?email=ann%40example.test&correlationId=" +
                  std::to_wstring(auth_->GetCorrelationId()) + L"&clientMarrockId=77",
              manager_->GetSsoLoginURL());
}

TEST_F(SsoLoginManagerTest, StoredTokenIsFetchedWithTheVerificationTokenAndDecrypted)
{
    // Encrypted for real under the key text that StartAndNotify delivers, so the "found" case
    // passes through the actual decryption.
    const auto blob = SsoTokenEncryption().EncryptLoginToken(L"stored token", L"the key text");
    // The rows share one manager, and its save flag carries over from row to row. "server error"
    // expects the flag untouched and still false, so it has to stay ahead of the rows that set it.
    // A blob that does not open counts like no stored token: the password is used and a new token
    // has to be saved.
    const struct
    {
        const char* what;
        BCommand answer;
        std::string outcome;
        bool saveNeeded;
    } cases[] = {
        // A failed fetch cancels the login and leaves the flag as it was.
        {"server error", GetAnswer(9, 0, {}), "cancel", false},
        {"found", GetAnswer(0, 501, blob), "result c0ffee 501 stored token", false},
        {"none stored", GetAnswer(5, 0, {}), "result c0ffee none", true},
        {"not for this key text",
         GetAnswer(0, 501, SsoTokenEncryption().EncryptLoginToken(L"stored token", L"another key")),
         "result c0ffee none", true},
    };
    for (const auto& c : cases)
    {
        // Without this, outcomes of earlier rows would pile up and the comparison with exactly one
        // entry would fail.
        outcomes_.clear();
        StartAndNotify();
        // Answer returns the request it replied to, so the request is examined after its outcome
        // has already been recorded.
        const BCommand request = network_->Answer(c.answer);
        EXPECT_EQ(35, request.GetCommandType()) << c.what;
        EXPECT_EQ("c0ffee", Hex(request.GetParam(1))) << c.what;
        EXPECT_EQ(std::vector<std::string>{c.outcome}, outcomes_) << c.what;
        EXPECT_EQ(c.saveNeeded, manager_->IsSsoLoginTokenSaveNeeded()) << c.what;
    }
}

TEST_F(SsoLoginManagerTest, TokenOfThePasswordLoginIsStoredEncryptedUnderTheNotificationsValues)
{
    StartAndNotify();
    network_->Answer(GetAnswer(5, 0, {}));
    // Code 5, no token stored, is what brings the manager into the state where saving applies. The
    // rest of the test makes sense only from there.
    ASSERT_TRUE(manager_->IsSsoLoginTokenSaveNeeded());

    // Started just before the save, so the log checks below concern the save alone.
    qxtestlog::LogCapture log;
    qxguibackend::Account::LoginToken token;
    token.TokenId = 502;
    token.TokenText = L"new token text";
    token.TokenSecret = L"never sent";
    manager_->SaveSsoLoginToken(token);
    BCommand stored(38);
    stored.SetCommandClass(66);
    // A refusal by the service. The log line expected below says error=2, so the number logged is
    // not the code received here.
    stored.AddParamValue(1, std::int32_t(3));
    const BCommand request = network_->Answer(stored);
    EXPECT_EQ(37, request.GetCommandType());
    EXPECT_EQ("c0ffee", Hex(request.GetParam(1)));
    EXPECT_EQ(502u, request.GetParamValue<std::uint32_t>(2).second);
    // Decrypting with the notification's key text shows which key was used. A blob that does not
    // open yields the empty string and fails the comparison.
    EXPECT_EQ(L"new token text",
              SsoTokenEncryption().DecryptLoginToken(request.GetParam(3), L"the key text").value_or(L""));
    EXPECT_TRUE(log.Contains("SsoLoginManager::SaveSsoLoginToken: failed to store sso token, error=2, id=502"));
    EXPECT_FALSE(log.Contains("new token text"));
    EXPECT_FALSE(log.Contains("the key text"));
}

TEST_F(SsoLoginManagerTest, WithoutStorageTheLoginFallsBackToThePassword)
{
    // Replaces the manager from SetUp before the login starts, so StartAndNotify runs on the one
    // without storage.
    manager_ = std::make_shared<SsoLoginManager>(nullptr, auth_);
    qxtestlog::LogCapture log;
    StartAndNotify();
    // The result arrives with the notification itself, as there is no fetch to wait for. The count
    // below confirms that no request went out.
    EXPECT_EQ(std::vector<std::string>{"result c0ffee none"}, outcomes_);
    EXPECT_TRUE(log.Contains("tokenStorage not available, fallback to password login"));
    EXPECT_EQ(0u, network_->SentCount());
}

TEST(SsoLoginManagerFactory, FactoryMakesTheManagerForAKnownDevice)
{
    auto network = std::make_shared<qxsntest::ScriptedSecureNetwork>();
    // Going through the factory type also makes the compiler check that Factory still has the
    // signature the login builder is given.
    const qxguibackend::Detail::SsoLoginManagerFactory factory = &SsoLoginManager::Factory;
    EXPECT_TRUE(std::dynamic_pointer_cast<SsoLoginManager>(factory(network, 77)));
    qxtestlog::LogCapture log;
    // Device id 0 stands for no known device: the factory returns an empty pointer and leaves a
    // log line.
    EXPECT_FALSE(factory(network, 0));
    EXPECT_TRUE(log.Contains("SsoLoginManager::Factory: m_ssoAuthentication missing"));
}

} // namespace

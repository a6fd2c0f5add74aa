// The login secrets and the token request (command 97) on a recording sender
// and a hand-run dispatcher; the verifier is checked against the python
// reference of the password protocol.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include <boost/make_shared.hpp>

#include "account/login/credentials/LoginSecretCreator.h"
#include "account/login/credentials/LoginTokenCreator.h"
#include "tests/support/Hex.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualDispatcher.h"
#include "tests/support/RecordingSender.h"
#include "tests/support/RunProgram.h"

using qxguibackend::ErrorCode;
using qxguibackend::Account::LoginToken;
using qxguibackend::Detail::LoginSecretCreator;
using qxguibackend::Detail::LoginTokenCreator;

namespace
{
std::string TokenHex(const qxhelper::ByteArrayTuple& bytes) { return qxpeers::BytesToHex(bytes); }

// The characters go out as they are, so "4711" becomes 34373131; identity and secret reach the
// python script in this form.
std::string TokenHex(const std::string& text) { return qxpeers::BytesToHex(text); }

// Lets the python script compute the verifier and returns what it printed. Passing all three
// values as hex keeps the space in "pass word" and arbitrary salt bytes out of the shell's
// parsing, so only the path needs quotes. If the script prints nothing, the result is empty and
// fails the comparison with a verifier that has bytes.
std::string PythonVerifier(const qxhelper::ByteArrayTuple& salt, const std::string& identity, const std::string& secret)
{
    // The environment variable wins over the path fixed at build time, so a built test can run
    // against a source tree that lies elsewhere.
    const char* source = std::getenv("QX_SOURCE_DIR");
    const std::string command = "/usr/bin/python3 '" + std::string(source ? source : QX_SOURCE_DIR) +
                                "/tests/peers/crypto_srp.py' verifier " + TokenHex(salt) + " " + TokenHex(identity) + " " +
                                TokenHex(secret);
    std::string out = qxpeers::RunShell(command, std::string(), qxpeers::Stderr::Shown).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Cuts each wide character down to one char, so it preserves plain ASCII only and is no general
// conversion.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct TokenCreatorOutcome
{
    int results = 0;
    int errors = 0;
    LoginToken token;
    ErrorCode error{0};
};

struct Fixture
{
    // Members are initialised in the order of declaration and the creator takes the sender, so the
    // sender has to stay above it.
    std::shared_ptr<qxpeers::RecordingSender> sender = std::make_shared<qxpeers::RecordingSender>();
    boost::shared_ptr<qxtestdispatch::ManualDispatcher> dispatcher =
        boost::make_shared<qxtestdispatch::ManualDispatcher>();
    LoginTokenCreator creator{sender};
    TokenCreatorOutcome outcome;
    // Both handlers write through the fixture's this, so the fixture must stay where it is and
    // live until the dispatcher has run for the last time.
    std::shared_ptr<LoginTokenCreator::TokenCallback> callback = std::make_shared<LoginTokenCreator::TokenCallback>(
        [this](const LoginToken& token)
        {
            ++outcome.results;
            outcome.token = token;
        },
        [this](const ErrorCode& error)
        {
            ++outcome.errors;
            outcome.error = error;
        });
    boost::optional<qxhelper::ByteArrayTuple> wrappedKey = qxhelper::CreateByteArrayTupleCopy("key", 3);
};
} // namespace

TEST(LoginSecretCreator, RandomTokenAndPasswordVerifiersMatchTheReference)
{
    const LoginSecretCreator token(4711);
    ASSERT_TRUE(token.IsValid());
    EXPECT_EQ(96u, token.GetTokenText().size());
    EXPECT_EQ(16u, token.GetTokenSecret().size());
    EXPECT_EQ(8u, std::get<0>(token.GetSalt()));
    // The caller gave no salt, so the one the object holds is read back and handed to the
    // reference. The identity is the account id in decimal, and the secret is the token text.
    EXPECT_EQ(PythonVerifier(token.GetSalt(), "4711", Narrow(token.GetTokenText())), TokenHex(token.GetVerifier()));
    // Same account, different text: a text derived from the account id alone would pass the checks
    // above and fail here.
    EXPECT_NE(token.GetTokenText(), LoginSecretCreator(4711).GetTokenText());

    const auto salt = qxhelper::CreateByteArrayTupleCopy("saltsalt", 8);
    const LoginSecretCreator password(4711, L"pass word", salt);
    ASSERT_TRUE(password.IsValid());
    EXPECT_EQ(L"", password.GetTokenText());
    EXPECT_EQ(PythonVerifier(salt, "4711", "pass word"), TokenHex(password.GetVerifier()));
}

TEST(LoginSecretCreator, InvalidWithoutAccountOrSecret)
{
    qxtestlog::LogCapture log;
    EXPECT_FALSE(LoginSecretCreator(0).IsValid());
    const LoginSecretCreator empty(5, L"");
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(0u, std::get<0>(empty.GetVerifier()));
    EXPECT_TRUE(log.Contains("LoginSecretCreator::CreateVerifier: encryption error ")) << log.Since();
}

// Parameters 202, 203 and 205 for the three kinds of token.
TEST(LoginTokenCreator, CommandPerKind)
{
    // The two fields choose the call: marked comes first, then a non-zero lifetime, and a row with
    // neither takes the plain call.
    const struct
    {
        const char* name;
        std::uint32_t lifetime;
        bool marked;
    } cases[] = {{"plain", 0, false}, {"limited", 60, false}, {"marked", 0, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        const LoginSecretCreator secret(4711);
        if (c.marked)
            f.creator.CreateMarkedToken(secret, f.wrappedKey, f.dispatcher, f.callback);
        else if (c.lifetime != 0)
            f.creator.CreateLimitedToken(c.lifetime, secret, f.wrappedKey, f.dispatcher, f.callback);
        else
            f.creator.CreateToken(secret, f.wrappedKey, f.dispatcher, f.callback);
        // The dispatcher has not run, so the request goes out within the call itself; only its
        // outcome needs the dispatcher.
        ASSERT_EQ(1u, f.sender->sent.size());
        const qxhelper::BCommand& command = f.sender->sent[0].command;
        EXPECT_EQ(97, command.GetCommandType());
        // 97 is both the command's type and the id of the parameter that carries the salt.
        EXPECT_EQ(TokenHex(secret.GetSalt()), TokenHex(command.GetParam(97)));
        EXPECT_EQ(TokenHex(secret.GetVerifier()), TokenHex(command.GetParam(99)));
        EXPECT_EQ(secret.GetTokenSecret(), command.GetParamString(101).second);
        EXPECT_EQ("6b6579", TokenHex(command.GetParam(90)));
        EXPECT_EQ(c.lifetime != 0, command.HasParam(202));
        EXPECT_EQ(c.lifetime != 0, command.HasParam(203));
        if (c.lifetime != 0)
        {
            EXPECT_EQ(1, command.GetParamValue<std::uint8_t>(202).second);
            EXPECT_EQ(60u, command.GetParamValue<std::uint32_t>(203).second);
        }
        EXPECT_EQ(c.marked, command.HasParam(205));
        if (c.marked)
        {
            EXPECT_EQ(5, command.GetParamValue<std::int32_t>(205).second);
        }
        // The token text itself never travels.
        const std::string wire = TokenHex(command.Serialize());
        // Searching the whole serialised command also covers parameters the test does not read one
        // by one.
        EXPECT_EQ(std::string::npos, wire.find(TokenHex(Narrow(secret.GetTokenText()))));
    }
}

TEST(LoginTokenCreator, AnswerCompletesTheTokenOnTheDispatcher)
{
    for (const bool withId : {true, false})
    {
        SCOPED_TRACE(withId);
        Fixture f;
        const LoginSecretCreator secret(4711);
        f.creator.CreateToken(secret, f.wrappedKey, f.dispatcher, f.callback);
        ASSERT_EQ(1u, f.sender->sent.size());
        auto answer = boost::make_shared<qxhelper::BCommand>(std::uint8_t(20));
        if (withId)
            answer->AddParamValue(100, std::uint32_t(321));
        f.sender->sent[0].onAnswer(answer, L"");
        EXPECT_EQ(0, f.outcome.results) << "delivered through the dispatcher";
        f.dispatcher->RunAll();
        ASSERT_EQ(1, f.outcome.results);
        EXPECT_EQ(0, f.outcome.errors);
        // An answer without parameter 100 still counts as a result, not as an error: the token
        // then has id 0 and is not valid, so a caller has to test IsValid itself. Text and secret
        // match the local secret object in both cases; the answer carries neither.
        EXPECT_EQ(withId ? 321 : 0, f.outcome.token.TokenId);
        EXPECT_EQ(secret.GetTokenText(), f.outcome.token.TokenText);
        EXPECT_EQ(secret.GetTokenSecret(), f.outcome.token.TokenSecret);
        EXPECT_EQ(withId, f.outcome.token.IsValid());
    }
}

// Every failure reaches the callback once, with its error.
TEST(LoginTokenCreator, FailuresTable)
{
    enum Way
    {
        InvalidSecret,
        NoKey,
        Refused,
        MasterError,
        Timeout
    };
    const struct
    {
        Way way;
        std::int32_t id;
        // True when the command got into the sender's record. The first three ways end before
        // that, so there is no recorded request to answer for them.
        bool sent;
    } cases[] = {
        {InvalidSecret, 7, false}, {NoKey, 7, false}, {Refused, 6, false}, {MasterError, 1, true}, {Timeout, 2, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.way);
        Fixture f;
        if (c.way == NoKey)
            f.wrappedKey = boost::none;
        if (c.way == Refused)
            f.sender->accept = false;
        f.creator.CreateToken(LoginSecretCreator(c.way == InvalidSecret ? 0 : 4711), f.wrappedKey, f.dispatcher,
                              f.callback);
        EXPECT_EQ(c.sent, !f.sender->sent.empty());
        // The master's own code 44 does not reach the caller: it sees id 1 in the backend
        // category, and of the original error the message "refused" is carried over.
        if (c.way == MasterError)
            f.sender->sent[0].onError(nullptr, ErrorCode(44, ErrorCode::CategoryMaster, L"refused"));
        if (c.way == Timeout)
            f.sender->sent[0].onFailure(97);
        f.dispatcher->RunAll();
        EXPECT_EQ(0, f.outcome.results);
        ASSERT_EQ(1, f.outcome.errors);
        EXPECT_EQ(c.id, f.outcome.error.GetId());
        EXPECT_EQ(ErrorCode::CategoryBackend, f.outcome.error.GetCategory());
        if (c.way == MasterError)
        {
            EXPECT_EQ(L"refused", f.outcome.error.GetMessage());
        }
    }
}

// The remote assignment of a managed device: the password exchange with the
// device (the device's side played by the python peer of this folder), the
// device's and the server's error answers, and that the password and the
// session key never reach the log.
#include <gtest/gtest.h>

#include <sstream>

#include <boost/make_shared.hpp>
#include <cryptopp/integer.h>

#include "crypto/SRP.h"
#include "foundation/commands/ErrorCategories.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/manageddevice/AssignRemoteManagedDeviceCommand.h"
#include "tests/partnerlist/commands/manageddevice/CommandTestSupport.h"
#include "tests/support/Hex.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecretLogScan.h"

using qxguibackend::ErrorCode;
using qxmdtest::Outcomes;
using qxpartnerlist::Detail::AssignRemoteManagedDeviceCommand;

namespace
{
// Goes out as parameter 8 of step 3, while kDevice is the client both commands are addressed to.
// The two differ and are nonzero, so a mix-up shows and neither trips the check for missing parts.
constexpr std::uint32_t kComputer = 0x5151;
constexpr std::uint32_t kDevice = 0x7007;
const std::wstring kPassword = L"h\u00e4rbor-pass 12";
const std::wstring kUser = L"device-admin";

// RunPeer puts its arguments into a shell line without quoting them. As hex, a password with a
// blank or a non-ASCII letter stays one plain word.
std::string Utf8Hex(const std::wstring& text) { return qxpeers::BytesToHex(qxstd::ToUtf8(text)); }

// Drives one command at a time by hand: Make builds it, Start leaves step 1 in the recording
// sender, and the test plays the device by calling the stored continuations. Completions report
// directly into outcomes, so results can be checked right after each call without running a
// dispatcher.
class AssignRemoteTest : public ::testing::Test
{
protected:
    // The expected messages are looked up with Text(id). If loading fails, the fatal failure in
    // SetUp keeps the test body from running.
    void SetUp() override { qxmdtest::LoadEnglishTexts(); }

    boost::shared_ptr<AssignRemoteManagedDeviceCommand> Make(const std::wstring& password = kPassword,
                                                             std::uint32_t computer = kComputer,
                                                             std::uint32_t device = kDevice)
    {
        return boost::make_shared<AssignRemoteManagedDeviceCommand>(
            bundle.dependency, computer, device, password, qxmdtest::CommandBundle::DirectCompletion(outcomes));
    }

    // Starts a command and checks its step 1.
    boost::shared_ptr<AssignRemoteManagedDeviceCommand> Started()
    {
        // Needs an empty sender, since the list keeps growing and exactly one command is expected.
        // Loops therefore call Clear() first. Callers may drop the returned pointer: the waiting
        // command lives on through its continuations in the sender.
        auto command = Make();
        command->Start();
        EXPECT_EQ(bundle.sender->ToClient().size(), 1u);
        return command;
    }

    // Builds an answer from 32-bit parameters. Parameter 1 is the step and 9 the error code, so
    // {{1, 4}, {9, 10}} is an error answer with code 10.
    static boost::shared_ptr<const qxhelper::BCommand> Step(
        std::uint8_t type, std::uint8_t commandClass, const std::vector<std::pair<std::uint8_t, std::uint32_t>>& values)
    {
        auto answer = boost::make_shared<qxhelper::BCommand>(type, commandClass, nullptr);
        for (const auto& value : values)
            answer->AddParamValue(value.first, value.second);
        return answer;
    }

    // Step 2 of the exchange: the salt in parameter 2, the device's public value in 3 and the user
    // name in 7. Passing an empty tuple for either of the first two gives the malformed
    // challenges.
    static boost::shared_ptr<const qxhelper::BCommand> Challenge(const qxhelper::ByteArrayTuple& b,
                                                                 const qxhelper::ByteArrayTuple& salt)
    {
        auto answer = boost::make_shared<qxhelper::BCommand>(25, 14, nullptr);
        answer->AddParamValue(1, std::uint32_t(2));
        answer->AddParamByteArray(2, salt);
        answer->AddParamByteArray(3, b);
        answer->AddParamString(7, kUser);
        return answer;
    }

    // A challenge that any client can compute a key for.
    static boost::shared_ptr<const qxhelper::BCommand> SomeChallenge()
    {
        // No private value is known for this B, so the resulting key matches nothing. It serves
        // tests that only need the command to get as far as step 3.
        return Challenge(qxmdtest::Unhex("0123456789abcdef0123456789abcdef"), qxmdtest::Unhex("a1b2c3d4e5f60718"));
    }

    void AnswerStep1(const boost::shared_ptr<const qxhelper::BCommand>& answer)
    {
        // ToClient() returns copies made under the sender's lock, and the continuation runs after
        // that lock is released. This matters because the continuation may send step 3 at once,
        // which takes the same lock again. A null answer passes through the cast as null.
        bundle.sender->ToClient().at(0).onClientAnswer(boost::const_pointer_cast<qxhelper::BCommand>(answer));
    }

    // Demands no result and exactly one error since the last reset, so a loop has to assign a
    // fresh Outcomes before each pass.
    void ExpectOneError(std::int32_t id, std::int32_t category, const std::wstring& message)
    {
        qxmdtest::ExpectOneError(outcomes, id, category, message);
    }

    // Declared before bundle and so destroyed after it: the completions hold a reference to this
    // object, and the bundle's destructor still drops and runs what is left.
    Outcomes outcomes;
    qxmdtest::CommandBundle bundle;
};

TEST_F(AssignRemoteTest, EmptyPasswordSendsNothingAndReportsAWrongPassword)
{
    Make(L"")->Start();
    EXPECT_TRUE(bundle.sender->ToClient().empty());
    // The same id, category and text as the server's own code 10, so a caller sees no difference
    // between the two.
    ExpectOneError(10, 9, qxmdtest::Text(2868));
}

TEST_F(AssignRemoteTest, MissingPartsSendNothingAndReportMissingParameters)
{
    struct Case
    {
        const char* name;
        bool withDependency;
        std::uint32_t computer;
        std::uint32_t device;
    };
    // Each case takes away one part and keeps the others valid, so the error can only come from
    // that part.
    for (const Case& c : {Case{"computer 0", true, 0, kDevice}, Case{"client 0", true, kComputer, 0},
                          Case{"no bundle", false, kComputer, kDevice}})
    {
        SCOPED_TRACE(c.name);
        outcomes = Outcomes();
        // Built by hand because Make always passes the bundle's dependency. The completion does
        // not depend on it, so the error still has somewhere to go.
        boost::make_shared<AssignRemoteManagedDeviceCommand>(c.withDependency ? bundle.dependency : nullptr, c.computer,
                                                             c.device, kPassword,
                                                             qxmdtest::CommandBundle::DirectCompletion(outcomes))
            ->Start();
        EXPECT_TRUE(bundle.sender->ToClient().empty());
        ExpectOneError(4, 1, L"");
    }
}

TEST_F(AssignRemoteTest, WithoutCompletionNothingIsSentAndTheLineIsLogged)
{
    // Has to exist before Start. Without a completion there is no outcome to look at, and the log
    // line is what remains to check.
    qxtestlog::LogCapture capture;
    boost::make_shared<AssignRemoteManagedDeviceCommand>(bundle.dependency, kComputer, kDevice, kPassword, nullptr)
        ->Start();
    EXPECT_TRUE(bundle.sender->ToClient().empty());
    EXPECT_TRUE(capture.Contains("AssignRemoteManagedDeviceCommand::Start: Failed due to missing callback"));
}

TEST_F(AssignRemoteTest, StepOneCarriesThePublicValueToTheDevice)
{
    Started();
    const auto sent = bundle.sender->ToClient().at(0);
    EXPECT_EQ(sent.target, kDevice);
    EXPECT_EQ(sent.command.GetCommandType(), 25);
    EXPECT_EQ(sent.command.GetCommandClass(), 14);
    EXPECT_EQ(qxmdtest::U32(sent.command, 1), 1u);
    const qxhelper::ByteArrayTuple a = sent.command.GetParam(3);
    // Guards the read of byte 0 below, which an empty parameter would not have.
    ASSERT_GT(std::get<0>(a), 0u);
    // Minimal big-endian: no leading zero byte, and 1 < A < N.
    EXPECT_NE(std::get<1>(a)[0], 0);
    // UNSIGNED keeps a set top bit from being read as a sign: a single byte 80 is 128 here, not
    // -128.
    const CryptoPP::Integer value(std::get<1>(a).get(), std::get<0>(a), CryptoPP::Integer::UNSIGNED);
    EXPECT_GT(value, CryptoPP::Integer::One());
    EXPECT_LT(value, qxencrypt::SRP::GetModulus());
    EXPECT_EQ(outcomes.Count(), 0);
}

TEST_F(AssignRemoteTest, ARefusedSendReportsOnce)
{
    // The sender now returns false before it stores anything, so no continuation exists and the
    // error must come from Start itself.
    bundle.sender->accept = false;
    Make()->Start();
    ASSERT_EQ(outcomes.errors.size(), 1u);
    EXPECT_EQ(outcomes.errors[0].Category, 1);
    EXPECT_EQ(outcomes.errors[0].Id, 6);
}

// The server's codes, in an error answer to step 1 and to step 3.
TEST_F(AssignRemoteTest, ServerCodesMapToTheirTexts)
{
    // Server code to text id. Several codes share text 2871, among them 0 and 6, but the reported
    // id stays the code itself: 13 arrives as id 13 with text 2871.
    const std::vector<std::pair<std::uint32_t, std::int32_t>> table = {
        {7, 2867}, {8, 2871}, {9, 2871}, {10, 2868}, {11, 2869}, {12, 2870}, {13, 2871}, {6, 2871}, {0, 2871}};
    for (const bool atConfirmation : {false, true})
        for (const auto& row : table)
        {
            SCOPED_TRACE(std::to_string(row.first) + (atConfirmation ? " at step 3" : " at step 1"));
            outcomes = Outcomes();
            bundle.sender->Clear();
            Started();
            const auto error = Step(25, 14, {{1, 4}, {9, row.first}});
            if (atConfirmation)
            {
                // Step 3 only leaves after a usable challenge, and its continuation is the second
                // one in the sender. The error answer then goes there instead of to step 1.
                AnswerStep1(SomeChallenge());
                ASSERT_EQ(bundle.sender->ToClient().size(), 2u);
                bundle.sender->ToClient().at(1).onClientAnswer(boost::const_pointer_cast<qxhelper::BCommand>(error));
            }
            else
                AnswerStep1(error);
            ExpectOneError(static_cast<std::int32_t>(row.first), 9, qxmdtest::Text(row.second));
            // An error ends the exchange: refused at step 1, no step 3 may follow.
            EXPECT_EQ(bundle.sender->ToClient().size(), atConfirmation ? 2u : 1u);
        }
}

TEST_F(AssignRemoteTest, AChallengeOfAnotherStepOrKindIsAnInternalError)
{
    struct Case
    {
        const char* name;
        boost::shared_ptr<const qxhelper::BCommand> answer;
    };
    const std::wstring message = L"ManagedDevice: Internal server error";
    // The cases with type 24 and class 3 carry the correct step 2, so only the type or class is
    // wrong. "No step" holds a code 10 but not step 4, and must not be reported as the server's
    // code 10.
    for (const Case& c : {Case{"step 3", Step(25, 14, {{1, 3}})}, Case{"no step", Step(25, 14, {{9, 10}})},
                          Case{"step 5", Step(25, 14, {{1, 5}})}, Case{"type 24", Step(24, 14, {{1, 2}})},
                          Case{"class 3", Step(25, 3, {{1, 2}})}, Case{"no answer", nullptr}})
    {
        SCOPED_TRACE(c.name);
        outcomes = Outcomes();
        bundle.sender->Clear();
        Started();
        AnswerStep1(c.answer);
        ExpectOneError(7, 3, message);
        EXPECT_EQ(bundle.sender->ToClient().size(), 1u);
    }
}

TEST_F(AssignRemoteTest, AFinalAnswerOfAnotherStepIsAServerError)
{
    // A wrong step, no step, and the right step 5 under the wrong type 11. Unlike a bad challenge,
    // which gives category 3, these end as category 9 with the text of server code 7.
    for (const auto& answer : {Step(25, 14, {{1, 2}}), Step(25, 14, {}), Step(11, 14, {{1, 5}})})
    {
        outcomes = Outcomes();
        bundle.sender->Clear();
        Started();
        AnswerStep1(SomeChallenge());
        ASSERT_EQ(bundle.sender->ToClient().size(), 2u);
        bundle.sender->ToClient().at(1).onClientAnswer(boost::const_pointer_cast<qxhelper::BCommand>(answer));
        ExpectOneError(7, 9, qxmdtest::Text(2867));
    }
}

// Values that would make the key independent of the password, and a salt
// the key cannot be made from: no step 3.
TEST_F(AssignRemoteTest, UnusableServerValuesEndTheExchange)
{
    const auto n = qxencrypt::SRP::GetModulus();
    auto encode = [](const CryptoPP::Integer& value)
    {
        // Sized from the value itself, since a multiple of N can need more bytes than N. Encode
        // writes big-endian, the form parameter 3 uses.
        qxhelper::ByteArrayTuple out(value.MinEncodedSize(),
                                     boost::shared_array<std::uint8_t>(new std::uint8_t[value.MinEncodedSize()]));
        value.Encode(std::get<1>(out).get(), std::get<0>(out));
        return out;
    };
    const auto salt = qxmdtest::Unhex("a1b2c3d4e5f60718");
    struct Case
    {
        const char* name;
        boost::shared_ptr<const qxhelper::BCommand> answer;
    };
    // N, 3N and 0 are all 0 modulo N. N + 5 leaves 5, so in the last case only the missing salt is
    // at fault.
    for (const Case& c : {Case{"B = N", Challenge(encode(n), salt)}, Case{"B = 3N", Challenge(encode(n * 3), salt)},
                          Case{"B = 0", Challenge(qxmdtest::Unhex("00"), salt)},
                          Case{"no B", Challenge(qxhelper::ByteArrayTuple(), salt)},
                          Case{"no salt", Challenge(encode(n + 5), qxhelper::ByteArrayTuple())}})
    {
        SCOPED_TRACE(c.name);
        outcomes = Outcomes();
        bundle.sender->Clear();
        Started();
        AnswerStep1(c.answer);
        ExpectOneError(1, 1, qxmdtest::Text(2871));
        EXPECT_EQ(bundle.sender->ToClient().size(), 1u);
    }
}

// Step 1 needs neither session nor key ring and still goes out. Step 3 carries the account id and
// its public key, so the lack shows only once the challenge arrives.
TEST_F(AssignRemoteTest, WithoutSessionOrKeyRingAtTheChallengeNothingMoreIsSent)
{
    for (const bool withSession : {false, true})
    {
        SCOPED_TRACE(withSession ? "no key ring" : "no session");
        // Declared before the bundle, so that it outlives the completion that refers to it.
        Outcomes local;
        qxmdtest::CommandBundle other(withSession, false);
        auto command = boost::make_shared<AssignRemoteManagedDeviceCommand>(
            other.dependency, kComputer, kDevice, kPassword, qxmdtest::CommandBundle::DirectCompletion(local));
        command->Start();
        ASSERT_EQ(other.sender->ToClient().size(), 1u);
        other.sender->ToClient()[0].onClientAnswer(boost::const_pointer_cast<qxhelper::BCommand>(SomeChallenge()));
        EXPECT_EQ(other.sender->ToClient().size(), 1u);
        ASSERT_EQ(local.errors.size(), 1u);
        EXPECT_EQ(local.errors[0].Id, 1);
        EXPECT_EQ(local.errors[0].Category, 1);
        EXPECT_EQ(local.errors[0].Message, qxmdtest::Text(2871));
    }
}

TEST_F(AssignRemoteTest, ANetworkErrorReachesTheCallerConvertedAndOnlyOnce)
{
    Started();
    bundle.sender->ToClient().at(0).onClientError(qxhelper::DeviceManagement::make_error_code(16));
    // The same command gets a valid challenge after its failure. It must neither send step 3 nor
    // report a second time.
    bundle.sender->ToClient().at(0).onClientAnswer(boost::const_pointer_cast<qxhelper::BCommand>(SomeChallenge()));
    ExpectOneError(16, 3, L"ManagedDevice: IPC not available");
    EXPECT_EQ(bundle.sender->ToClient().size(), 1u);
}

TEST_F(AssignRemoteTest, WithoutAnswerNothingIsReported)
{
    Started();
    // Step 1 stays unanswered. Running every queued job on both dispatchers must not produce an
    // outcome either.
    bundle.RunAll();
    EXPECT_EQ(outcomes.Count(), 0);
}

// The device's side computed independently: the key of step 3 is the one
// the device expects, and step 3 carries the account's data. Each run ends
// another way (success, the device's refusal, a lost link): neither the
// password nor a key reaches the log on any of them.
TEST_F(AssignRemoteTest, RoundTripWithTheDevicesSideGivesItsKey)
{
    // One capture spans all four runs, and the scan gathers the password and each run's key. The
    // check comes after the loop, when all the secrets to look for are known.
    qxtestlog::LogCapture capture;
    qxtestlog::SecretLogScan scan;
    scan.AddBytes("password", qxstd::ToUtf8(kPassword));
    const std::string salt = "5a17c0ffee00d00d2b";
    enum class End
    {
        Success,
        Refused,
        LinkLost
    };
    // The last success follows a refusal and a lost link on the same bundle, so state left behind
    // by a failed exchange would show.
    for (const End end : {End::Success, End::Refused, End::LinkLost, End::Success})
    {
        SCOPED_TRACE(static_cast<int>(end));
        outcomes = Outcomes();
        bundle.sender->Clear();
        Started();
        const std::string a = qxmdtest::Hex(bundle.sender->ToClient().at(0).command.GetParam(3));
        // The peer gets the client's public value, the salt, the user and the password, and prints
        // one line with its own public value and the key it expects.
        const auto reply =
            qxmdtest::RunPeer("srp-server " + a + " " + salt + " " + Utf8Hex(kUser) + " " + Utf8Hex(kPassword));
        ASSERT_EQ(reply.size(), 1u);
        std::istringstream fields(reply[0]);
        std::string b, key;
        fields >> b >> key;
        // 64 hex digits are a key of 32 bytes. A short or missing field stops the test here,
        // before it is used as a secret or a challenge.
        ASSERT_EQ(key.size(), 64u);
        scan.AddBytes("session key", qxmdtest::Unhex(key));

        AnswerStep1(Challenge(qxmdtest::Unhex(b), qxmdtest::Unhex(salt)));
        ASSERT_EQ(bundle.sender->ToClient().size(), 2u);
        // A copy that keeps its continuations, so it can be answered below and then called once
        // more with the late failure.
        const auto proof = bundle.sender->ToClient()[1];
        EXPECT_EQ(proof.target, kDevice);
        EXPECT_EQ(proof.command.GetCommandType(), 25);
        EXPECT_EQ(proof.command.GetCommandClass(), 14);
        EXPECT_EQ(qxmdtest::U32(proof.command, 1), 3u);
        EXPECT_EQ(qxmdtest::U32(proof.command, 4), 4711u);
        EXPECT_EQ(qxmdtest::U32(proof.command, 8), kComputer);
        EXPECT_EQ(qxmdtest::Hex(proof.command.GetParam(5)),
                  qxmdtest::Hex(bundle.data->encryption->GetAccountKey()->ExportPublicKey()));
        // The central check: the client's key equals the one the peer derived on its own from the
        // same salt, user and password.
        EXPECT_EQ(qxmdtest::Hex(proof.command.GetParam(6)), key);
        EXPECT_EQ(outcomes.Count(), 0);

        switch (end)
        {
        case End::Success:
            // Step returns a pointer to const, while the continuation takes a mutable command, so
            // it gets a copy.
            proof.onClientAnswer(boost::make_shared<qxhelper::BCommand>(*Step(25, 14, {{1, 5}})));
            EXPECT_EQ(outcomes.results, 1);
            break;
        case End::Refused:
            proof.onClientAnswer(boost::make_shared<qxhelper::BCommand>(*Step(25, 14, {{1, 4}, {9, 11}})));
            ExpectOneError(11, 9, qxmdtest::Text(2869));
            break;
        case End::LinkLost:
            proof.onClientError(qxhelper::DeviceManagement::make_error_code(18));
            ExpectOneError(18, 3, L"ManagedDevice: Not Connected");
            break;
        }
        // A late failure changes nothing.
        proof.onClientError(qxhelper::DeviceManagement::make_error_code(7));
        // Still one in total: one result and no error after a success, or no result and one error
        // after the other endings.
        EXPECT_EQ(outcomes.Count(), 1);
    }
    // These two lines also prove that the capture received the command's output, so the scan below
    // does not pass on an empty log.
    EXPECT_TRUE(capture.Contains("AssignRemoteManagedDeviceCommand::OnServerError: 11"));
    EXPECT_TRUE(capture.Contains("AssignRemoteManagedDeviceCommand::OnNetworkError: 18"));
    EXPECT_TRUE(scan.Check(capture.Lines()));
}

// A wrong password on the client's side gives the device another key.
TEST_F(AssignRemoteTest, AnotherPasswordGivesAnotherKey)
{
    Started();
    const std::string a = qxmdtest::Hex(bundle.sender->ToClient().at(0).command.GetParam(3));
    // "device-admin" and "other" as UTF-8 hex.
    const auto reply = qxmdtest::RunPeer("srp-server " + a + " 0102030405 6465766963652d61646d696e 6f74686572");
    ASSERT_EQ(reply.size(), 1u);
    std::istringstream fields(reply[0]);
    std::string b, key;
    fields >> b >> key;
    // The salt must be the one given to the peer. Otherwise the keys would differ for that reason
    // and the test would say nothing about the password.
    AnswerStep1(Challenge(qxmdtest::Unhex(b), qxmdtest::Unhex("0102030405")));
    // The client cannot tell that the passwords differ and sends step 3 as usual. Only the key in
    // parameter 6 gives the mismatch away.
    ASSERT_EQ(bundle.sender->ToClient().size(), 2u);
    EXPECT_NE(qxmdtest::Hex(bundle.sender->ToClient()[1].command.GetParam(6)), key);
}
} // namespace

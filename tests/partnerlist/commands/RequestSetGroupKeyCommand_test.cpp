// Giving a group a fresh key: the key is kept at once, goes to the server
// wrapped for the account, and a key that cannot be made ends in id 7.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "crypto/BuddyDataEncryption.h"
#include "foundation/text/TextConversion.h"
#include "partnerlist/commands/RequestSetGroupKeyCommand.h"
#include "tests/partnerlist/commands/ChangeCommandHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SecretLogScan.h"

using qxguibackend::Success;
using qxpartnerlist::PListGroupID;
using qxpartnerlist::Detail::RequestSetGroupKeyCommand;

namespace
{
// Returns a starter, not a running command: each call of it makes and starts a new command for the
// same group, with the dependency and completion passed then. The shared_ptr<void> hides the
// command's type but still shares ownership of it. The first test drops that pointer at once and
// still expects a later answer to reach the completion.
qxpltest::StartCommand<Success> Request(std::uint32_t group)
{
    return [group](const auto& dependency, const auto& completion)
    {
        const auto command = boost::make_shared<RequestSetGroupKeyCommand>(dependency, completion, PListGroupID(group));
        command->Start();
        return boost::shared_ptr<void>(command);
    };
}

} // namespace

TEST(RequestSetGroupKeyCommand, KeepsTheKeyAtOnceAndSendsItWrappedForTheAccount)
{
    qxtestlog::LogCapture log;
    qxpltest::CommandBundle bundle;
    qxpltest::RecordedCompletion<Success> recorded(bundle.backend);
    Request(42)(bundle.dependency, recorded.completion);
    bundle.RunAll();

    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    // Copied, so the parameters can still be read and scanned after the answer callback has run.
    const qxhelper::BCommand command = bundle.sender->sent.front().command;
    EXPECT_EQ(command.GetCommandType(), 93);
    EXPECT_EQ(command.GetParamIds(), (std::vector<std::uint8_t>{17, 89}));
    EXPECT_EQ(command.GetParamValue<std::uint32_t>(17), std::make_pair(std::uint64_t{4}, 42u));

    // Members can be encrypted before the server has answered, and another
    // device of the account opens them with the key from 89.
    const auto& ring = bundle.data->encryption;
    ASSERT_TRUE(ring->HasGroupKey(42));
    const qxhelper::ByteArrayTuple note = ring->EncryptStringWithGroupKey(42, L"note");
    // A second ring is needed here: decrypting with the first would only show that its key agrees
    // with itself. The note opens only if parameter 89 unwraps to the very key the first ring
    // kept.
    const auto other = qxpltest::MakeKeyRing();
    other->ImportGroupKey(42, command.GetParam(89));
    EXPECT_EQ(other->DecryptStringWithGroupKey(42, note), L"note");
    // Keeping the key and sending it is not yet a success; the outcome waits for the server's
    // answer.
    EXPECT_EQ(recorded.log->Count(), 0u);

    bundle.sender->sent.front().onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
    bundle.RunAll();
    EXPECT_EQ(recorded.log->results.size(), 1u);
    EXPECT_TRUE(recorded.log->errors.empty());
    qxtestlog::SecretLogScan scan;
    scan.AddCommandParams("set group key", command, {89});
    const std::vector<std::string> lines = log.Lines();
    // An empty log has nothing to scan, so it passes without a check.
    if (!lines.empty())
    {
        EXPECT_TRUE(scan.Check(lines));
    }
}

TEST(RequestSetGroupKeyCommand, AKeyThatCannotBeMadeEndsInId7AndSendsNothing)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<qxencrypt::IBuddyDataEncryption> ring;
        const char* logLine;
        std::wstring message; // empty: the key ring's own text
    };
    const Case cases[] = {
        {"no key ring", nullptr, "RequestSetGroupKeyCommand::SendRequestSetGroupKey: Could not encrypt data",
         L"Encryption failed."},
        // A ring without the account key cannot wrap a new key for it.
        {"no account key", std::make_shared<qxencrypt::BuddyDataEncryption>(L"partner list"),
         "RequestSetGroupKeyCommand::SendRequestSetGroupKey: Encryption failed", L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        qxtestlog::LogCapture log;
        qxpltest::CommandBundle bundle(false);
        // Set before the command starts, because the key is made during the run. c.ring shares the
        // object, so it can be inspected afterwards.
        bundle.data->encryption = c.ring;
        qxpltest::RecordedCompletion<Success> recorded(bundle.backend);
        Request(42)(bundle.dependency, recorded.completion);
        bundle.RunAll();

        EXPECT_TRUE(bundle.sender->sent.empty());
        // One outcome in total and one error together rule out a success beside the error. A
        // failed ASSERT leaves the whole test, so later rows would not run.
        ASSERT_EQ(recorded.log->Count(), 1u);
        ASSERT_EQ(recorded.log->errors.size(), 1u);
        const qxguibackend::ErrorCode& error = recorded.log->errors.front();
        EXPECT_EQ(error.GetId(), 7);
        EXPECT_EQ(error.GetCategory(), 1);
        EXPECT_EQ(error.GetMessage().empty(), false);
        if (!c.message.empty())
        {
            EXPECT_EQ(error.GetMessage(), c.message);
        }
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Since();
        // The null row has no ring to ask. In the other, a key left behind would encrypt members
        // with something the server never received.
        if (c.ring)
        {
            EXPECT_FALSE(c.ring->HasGroupKey(42));
        }
    }
}

TEST(RequestSetGroupKeyCommand, EndsInExactlyOneOutcome)
{
    qxpltest::ExpectOneOutcomePerEnding<Success>(Request(42), [](const Success&) {});
}

// Setting a computer's password: it leaves only encrypted with the group's
// key, with 249 = 1, and a password that cannot be encrypted never leaves.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/ChangePasswordCommand.h"
#include "tests/partnerlist/commands/EncryptedChangeChecks.h"

using qxpartnerlist::Detail::ChangePasswordCommand;

namespace
{
// What the shared checks need to know of this command: how to start it, that the sealed text
// travels in parameter 35, the complete ascending id list, and the log lines for a missing key
// ring and for a missing group key. The log texts are searched for as written, so they must change
// together with the command's own.
const qxpltest::EncryptedChange kPassword{
    [](const auto& dependency, const auto& computer, const std::wstring& text, const auto& completion)
    {
        const auto command = boost::make_shared<ChangePasswordCommand>(dependency, computer, text, completion);
        command->Start();
        return boost::shared_ptr<void>(command);
    },
    35,
    {18, 35, 249},
    "ChangePasswordCommand::EncryptPassword: Could not encrypt data",
    "PListComputer::ChangePasswordAsync:: Encryption error",
};
} // namespace

TEST(ChangePasswordCommand, SendsThePasswordOnlyEncryptedWithTheGroupKey)
{
    qxpltest::ExpectSentOnlyEncryptedWithTheGroupKey(kPassword);
}

TEST(ChangePasswordCommand, APasswordThatCannotBeEncryptedNeverLeaves)
{
    qxpltest::ExpectUnencryptableTextNeverLeaves(kPassword);
}

TEST(ChangePasswordCommand, EndsInExactlyOneOutcome)
{
    qxpltest::ExpectOneOutcomePerEnding<qxhelper::ByteArrayTuple>(
        [](const auto& dependency, const auto& completion)
        {
            // The key has to exist before the start: computer 5 belongs to group 7, and without
            // that group's key the command ends in an error and sends nothing, so the endings that
            // follow a send could not be tried.
            dependency->GetBuddyDataEncryption()->CreateGroupKey(7);
            return kPassword.start(dependency, qxpltest::Computer(5, 7), L"hunter2", completion);
        },
        [](const qxhelper::ByteArrayTuple& sealed) { EXPECT_GT(std::get<0>(sealed), 0u); });
}

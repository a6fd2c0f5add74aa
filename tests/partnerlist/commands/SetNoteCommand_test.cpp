// Setting a computer's note: it leaves only encrypted with the group's key,
// without 249, and a note that cannot be encrypted never leaves.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/SetNoteCommand.h"
#include "tests/partnerlist/commands/EncryptedChangeChecks.h"

using qxpartnerlist::Detail::SetNoteCommand;

namespace
{
// The shared checks drive the command only through this description, so they need not know its
// type. The lambda is generic because each check passes its own kind of completion.
const qxpltest::EncryptedChange kNote{
    [](const auto& dependency, const auto& computer, const std::wstring& text, const auto& completion)
    {
        const auto command = boost::make_shared<SetNoteCommand>(dependency, computer, text, completion);
        command->Start();
        // Handing the command back as an untyped shared pointer lets the caller keep it alive
        // while its outcome is pending.
        return boost::shared_ptr<void>(command);
    },
    36,
    {18, 36},
    "SetNoteCommand::EncryptNote: Could not encrypt data",
    "SetNoteCommand::EncryptNote: Encryption error",
};
} // namespace

TEST(SetNoteCommand, SendsTheNoteOnlyEncryptedWithTheGroupKey)
{
    qxpltest::ExpectSentOnlyEncryptedWithTheGroupKey(kNote);
}

TEST(SetNoteCommand, ANoteThatCannotBeEncryptedNeverLeaves) { qxpltest::ExpectUnencryptableTextNeverLeaves(kNote); }

TEST(SetNoteCommand, EndsInExactlyOneOutcome)
{
    qxpltest::ExpectOneOutcomePerEnding<qxhelper::ByteArrayTuple>(
        [](const auto& dependency, const auto& completion)
        {
            // The key for group 7 must exist before the start below, or the note for Computer(5,
            // 7) could not be encrypted.
            dependency->GetBuddyDataEncryption()->CreateGroupKey(7);
            return kNote.start(dependency, qxpltest::Computer(5, 7), L"hunter2", completion);
        },
        [](const qxhelper::ByteArrayTuple& sealed) { EXPECT_GT(std::get<0>(sealed), 0u); });
}

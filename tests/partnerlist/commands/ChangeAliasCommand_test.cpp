// Renaming a computer: the bytes handed to the sender and the one outcome of
// each way the request can end.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/ChangeAliasCommand.h"
#include "tests/partnerlist/commands/ChangeCommandHarness.h"

using qxguibackend::Success;
using qxpartnerlist::Detail::ChangeAliasCommand;
using qxpltest::HexBytes;
using qxpltest::WireBytes;

namespace
{
// Yields a starter that makes a new command for the computer on each call, starts it and hands it
// back with its type erased. Id and alias are captured by value, because the harness calls the
// starter once per ending, after this function has returned.
qxpltest::StartCommand<Success> Rename(std::uint32_t id, const std::wstring& alias)
{
    return [id, alias](const auto& dependency, const auto& completion)
    {
        const auto command =
            boost::make_shared<ChangeAliasCommand>(dependency, qxpltest::Computer(id, 7), alias, completion);
        command->Start();
        return boost::shared_ptr<void>(command);
    };
}
} // namespace

TEST(ChangeAliasCommand, SendsTheComputerIdAndTheAliasAsText)
{
    struct Case
    {
        std::wstring alias;
        const char* bytes;
    };
    // Command type, parameter count, then each parameter as id, little-endian length and value. In
    // the last case two 16-bit units plus the terminator give length 6. The computer's group 7
    // does not travel.
    const Case cases[] = {
        {L"A", "0D 02 09 04000000 41000000 12 04000000 05000000"},
        // An empty alias still travels: the terminator alone.
        {L"", "0D 02 09 02000000 0000 12 04000000 05000000"},
        {L"\u00e9\u20ac", "0D 02 09 06000000 E900 AC20 0000 12 04000000 05000000"},
    };
    for (const Case& c : cases)
    {
        qxpltest::CommandBundle bundle;
        qxpltest::RecordedCompletion<Success> recorded(bundle.backend);
        // The returned pointer dies with this statement, so the pending work alone must keep the
        // command alive until RunAll.
        Rename(5, c.alias)(bundle.dependency, recorded.completion);
        EXPECT_TRUE(bundle.sender->sent.empty()) << "sent before the backend dispatcher ran";
        bundle.RunAll();
        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        EXPECT_EQ(WireBytes(bundle.sender->sent.front().command), HexBytes(c.bytes));
    }
}

TEST(ChangeAliasCommand, EndsInExactlyOneOutcome)
{
    qxpltest::ExpectOneOutcomePerEnding<Success>(Rename(5, L"A"), [](const Success&) {});
}

// Setting a computer's had-connection flag: the flag travels as one byte.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/ChangeHadConnectionCommand.h"
#include "tests/partnerlist/commands/ChangeCommandHarness.h"

using qxguibackend::Success;
using qxpartnerlist::Detail::ChangeHadConnectionCommand;
using qxpltest::HexBytes;
using qxpltest::WireBytes;

namespace
{
// Turns a computer id and a flag into a starter for the harness, which makes and starts a separate
// command on each call. The caller gets the command as a void pointer, enough to hold it or watch
// it expire without knowing its type.
qxpltest::StartCommand<Success> SetFlag(std::uint32_t id, bool flag)
{
    return [id, flag](const auto& dependency, const auto& completion)
    {
        const auto command =
            boost::make_shared<ChangeHadConnectionCommand>(dependency, qxpltest::Computer(id, 7), flag, completion);
        command->Start();
        return boost::shared_ptr<void>(command);
    };
}
} // namespace

TEST(ChangeHadConnectionCommand, SendsTheComputerIdAndTheFlagAsOneByte)
{
    struct Case
    {
        bool flag;
        const char* bytes;
    };
    // Parameter 0x32 has length 1, unlike the four-byte id in 0x12, so the two cases differ in
    // their last byte alone.
    const Case cases[] = {
        {false, "19 02 12 04000000 05000000 32 01000000 00"},
        {true, "19 02 12 04000000 05000000 32 01000000 01"},
    };
    for (const Case& c : cases)
    {
        qxpltest::CommandBundle bundle;
        qxpltest::RecordedCompletion<Success> recorded(bundle.backend);
        SetFlag(5, c.flag)(bundle.dependency, recorded.completion);
        bundle.RunAll();
        // Stops the test here if nothing was sent, since front() on an empty container is
        // undefined.
        ASSERT_EQ(bundle.sender->sent.size(), 1u);
        EXPECT_EQ(WireBytes(bundle.sender->sent.front().command), HexBytes(c.bytes)) << "flag " << c.flag;
    }
}

TEST(ChangeHadConnectionCommand, EndsInExactlyOneOutcome)
{
    qxpltest::ExpectOneOutcomePerEnding<Success>(SetFlag(5, true), [](const Success&) {});
}

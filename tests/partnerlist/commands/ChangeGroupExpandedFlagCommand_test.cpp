// The groups' expanded flags: ids as integer vectors, nothing for empty
// lists, and no outcome to anybody.
#include <gtest/gtest.h>

#include <memory>

#include <boost/make_shared.hpp>

#include "partnerlist/commands/ChangeGroupExpandedFlagCommand.h"
#include "tests/partnerlist/commands/ChangeCommandHarness.h"

using qxpartnerlist::Detail::ChangeGroupExpandedFlagCommand;
using qxpltest::HexBytes;
using qxpltest::WireBytes;

TEST(ChangeGroupExpandedFlagCommand, SendsTheIdsAsIntegerVectors)
{
    struct Case
    {
        std::vector<std::uint32_t> expanded;
        std::vector<std::uint32_t> collapsed;
        const char* bytes; // nullptr: nothing sent
    };
    const Case cases[] = {
        {{9}, {}, "45 01 42 08000000 04000000 09000000"},
        {{}, {3}, "45 01 43 08000000 04000000 03000000"},
        {{9, 0x80000001u}, {3}, "45 02 42 10000000 04000000 09000000 04000000 01000080 43 08000000 04000000 03000000"},
        {{}, {}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes ? c.bytes : "nothing");
        const auto sender = std::make_shared<qxpltest::FakePListCommandSender>();
        // Made on the caller's stack, as the list does.
        ChangeGroupExpandedFlagCommand(sender, c.expanded, c.collapsed).Start();
        if (!c.bytes)
        {
            EXPECT_TRUE(sender->sent.empty());
            continue;
        }
        ASSERT_EQ(sender->sent.size(), 1u);
        EXPECT_EQ(WireBytes(sender->sent.front().command), HexBytes(c.bytes));
        // The account sender calls one of them; none may be empty.
        const auto& sent = sender->sent.front();
        sent.onAnswer(boost::make_shared<qxhelper::BCommand>(1), L"");
        sent.onError(nullptr, qxpltest::ServerError());
        sent.onTimeout(69);
    }
}

TEST(ChangeGroupExpandedFlagCommand, WithoutASenderOrWhenRefusedNothingHappens)
{
    ChangeGroupExpandedFlagCommand(nullptr, {9}, {3}).Start();
    const auto sender = std::make_shared<qxpltest::FakePListCommandSender>();
    sender->accept = false;
    ChangeGroupExpandedFlagCommand(sender, {9}, {3}).Start();
    EXPECT_TRUE(sender->sent.empty());
}

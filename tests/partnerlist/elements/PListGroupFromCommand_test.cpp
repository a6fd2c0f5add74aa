/*
 * Checks how a group is read out of a server command: first the plain reading into a record and a
 * key blob, then the two builders that turn such a command into a live group. The reading tests
 * need only a command, while the builder tests need a test bundle whose fake sender records what a
 * new group sends once RunAll has run the queued work. A group that came with its key sends
 * nothing; one without a key sends a command 93.
 */
#include "partnerlist/elements/PListGroupFromCommand.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "tests/support/PListTestBundle.h"

namespace
{

using qxhelper::BCommand;
using qxpartnerlist::Detail::CreateGroupFromAddGroupAnswer;
using qxpartnerlist::Detail::CreateGroupFromCommand;
using qxpartnerlist::Detail::PListGroupDependency;
using qxpartnerlist::Detail::ReadGroupFromCommand;

TEST(PListGroupFromCommand, ReadsIdNameOwnFlagAndKey)
{
    BCommand command(10);
    command.AddParamValue(17, std::uint32_t{42});
    command.AddParamString(10, L"G");
    command.AddParamValue(80, std::uint8_t{1});
    const std::uint8_t key[] = {1, 2, 3};
    command.AddParamByteArray(89, qxhelper::CreateByteArrayTupleCopy(key, 3));

    const auto group = ReadGroupFromCommand(command);
    EXPECT_EQ(group.data.GetID().GetValue(), 42u);
    EXPECT_EQ(group.data.GetName(), L"G");
    EXPECT_TRUE(group.data.IsOwnGroup());
    ASSERT_EQ(std::get<0>(group.keyBlob), 3u);
    EXPECT_EQ(std::get<1>(group.keyBlob)[2], 3);
    // The command carries nothing but id, name, own flag and key, so this value must be left at
    // the 100 a default record holds.
    EXPECT_EQ(group.data.GetConnectionData().GetValue59(), 100u) << "the rest as in a default record";
}

// Values of the wrong size count as missing.
TEST(PListGroupFromCommand, MalformedValuesReadAsMissing)
{
    // Reading works for type 22 here as for type 10 above; choosing by type is left to the
    // builders.
    BCommand command(22);
    const std::uint8_t twoBytes[] = {42, 0};
    // The id is read as four bytes. The two bytes {42, 0} must not pass for 42, so the id stays 0.
    command.AddParam(17, twoBytes, 2);
    // The reverse case: the own flag is one byte, so a four-byte 1 does not count as true.
    command.AddParamValue(80, std::uint32_t{1});

    const auto group = ReadGroupFromCommand(command);
    EXPECT_EQ(group.data.GetID().GetValue(), 0u);
    EXPECT_EQ(group.data.GetName(), L"");
    EXPECT_FALSE(group.data.IsOwnGroup());
    EXPECT_EQ(std::get<0>(group.keyBlob), 0u);
}

// Only the add-group answer builds our own new group; only the two pushes
// build a group added elsewhere.
TEST(PListGroupFromCommand, EachBuilderTakesOnlyItsTypes)
{
    qxpltest::PListTestBundle bundle;
    auto dependency = boost::make_shared<PListGroupDependency>(bundle.dependency);
    const auto key = qxpltest::MakeKeyRing()->CreateGroupKey(42);
    // Types 1 and 20 belong to neither builder, so both must return null for them; for 10, 22 and
    // 112 exactly one of the two builds.
    for (const std::uint8_t type : {1, 10, 20, 22, 112})
    {
        SCOPED_TRACE(static_cast<int>(type));
        BCommand command(type);
        command.AddParamValue(17, std::uint32_t{42});
        command.AddParamByteArray(89, key);
        const bool answer = CreateGroupFromAddGroupAnswer(command, dependency, key) != nullptr;
        const bool pushed = CreateGroupFromCommand(command, dependency) != nullptr;
        EXPECT_EQ(answer, type == 22);
        EXPECT_EQ(pushed, type == 10 || type == 112);
    }
    // Runs whatever the new groups have queued; checked before this, an empty sent list would
    // prove little.
    bundle.RunAll();
    EXPECT_TRUE(bundle.sender->sent.empty()) << "every group came with its key";
}

TEST(PListGroupFromCommand, PushedGroupWithoutKeyAsksForOne)
{
    qxpltest::PListTestBundle bundle;
    BCommand command(112);
    command.AddParamValue(17, std::uint32_t{42});
    auto group = CreateGroupFromCommand(command, boost::make_shared<PListGroupDependency>(bundle.dependency));
    ASSERT_TRUE(group);
    bundle.RunAll();
    ASSERT_EQ(bundle.sender->sent.size(), 1u);
    EXPECT_EQ(bundle.sender->sent[0].command.GetCommandType(), 93);
    bundle.sender->sent.clear();
}

} // namespace

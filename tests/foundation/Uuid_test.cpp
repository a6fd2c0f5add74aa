/*
 * Checks the text forms and uniqueness of UUIDs, how CommandTracking links a command to its root
 * and parent, and that random pools differ from each other. The tracking generator and its
 * counters are shared by the whole process, so the test of its reopening sets the draw count
 * itself and compares the open count with an earlier reading. The random UUIDs are also read by a
 * separate python3 process, which must be at /usr/bin/python3.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <boost/uuid/nil_generator.hpp>

#include "foundation/ids/CommandTracking.h"
#include "foundation/ids/QXAutoSeededRandomPool.h"
#include "foundation/ids/Uuid.h"
#include "foundation/text/TextConversion.h"
#include "tests/support/RunProgram.h"

using namespace qxhelper;

namespace
{
// Byte i is i * 0x11, from 00 to ff (15 * 17 = 255), so a swapped or dropped byte shows in the
// text.
boost::uuids::uuid Stepped()
{
    boost::uuids::uuid id;
    for (int i = 0; i < 16; ++i)
        id.data[i] = static_cast<std::uint8_t>(i * 0x11);
    return id;
}

// Runs a python3 snippet with the given text as its argument and answers its
// first output line.
std::string Python(const std::string& script, const std::string& argument)
{
    const std::string output = qxpeers::Run({"/usr/bin/python3", "-c", script, argument});
    // Without a newline, find gives npos and substr keeps the whole output. Empty output stays
    // empty and so never equals "ok".
    std::string out = output.substr(0, output.find('\n'));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}
} // namespace

TEST(Uuid, TextForms)
{
    EXPECT_EQ(UuidToString(Stepped(), 0), L"{00112233-4455-6677-8899-aabbccddeeff}");
    EXPECT_EQ(UuidToString(Stepped(), 1), L"00112233445566778899aabbccddeeff");
    EXPECT_EQ(UuidToString(Stepped(), 2), L"00112233-4455-6677-8899-aabbccddeeff");
    // A form number that is not known gives the same text as form 2.
    EXPECT_EQ(UuidToString(Stepped(), -7), L"00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(UuidToUtf8String(boost::uuids::nil_uuid(), 0), "{00000000-0000-0000-0000-000000000000}");
}

// The parser takes braces, hyphens or bare digits alike, so the script also checks the lengths: 32
// digits, 36 with four hyphens, 38 with two braces more.
TEST(Uuid, RandomUuidsReadByPython)
{
    // An independent reader checks every text form, the version and the variant.
    const std::string script =
        "import sys, uuid\n"
        "forms = sys.argv[1].split(\",\")\n"
        "ids = [uuid.UUID(f) for f in forms]\n"
        "ok = len({i.int for i in ids}) == 1 and all(i.version == 4 and i.variant == uuid.RFC_4122 for i in ids)\n"
        "ok = ok and [len(f) for f in forms] == [38, 32, 36]\n"
        "print(\"ok\" if ok else \"bad\")";
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i)
    {
        // Even rounds use the tracking generator and odd ones the other, so the set also shows
        // that the two do not repeat each other.
        const boost::uuids::uuid id = (i % 2) ? GenerateRandomUuid() : GenerateTrackingUuid();
        const std::string forms = UuidToUtf8String(id, 0) + "," + UuidToUtf8String(id, 1) + "," +
                                  UuidToUtf8String(id, 2);
        EXPECT_EQ(Python(script, forms), "ok") << forms;
        seen.insert(forms);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Uuid, TrackingGeneratorIsReopenedAfterAMillion)
{
    // Makes sure a generator is open before the count is read; a first opening would otherwise be
    // taken for the reopening.
    GenerateTrackingUuid();
    const std::uint64_t opened = Detail::GetTrackingGeneratorOpenCount();
    Detail::SetTrackingUuidCount(999999);
    GenerateTrackingUuid(); // the 1,000,000th still comes from the same generator
    EXPECT_EQ(Detail::GetTrackingGeneratorOpenCount(), opened);
    GenerateTrackingUuid(); // the 1,000,001st from a new one
    EXPECT_EQ(Detail::GetTrackingGeneratorOpenCount(), opened + 1);
    // The draw that reopens the generator leaves the count at 0, not 1.
    EXPECT_EQ(Detail::GetTrackingUuidCount(), 0u);
}

TEST(CommandTracking, ChainsAndChildren)
{
    const CommandTracking blank;
    EXPECT_FALSE(blank.IsSet());
    // A child of a blank tracking still gets an id of its own, but neither a parent nor a root.
    const CommandTracking orphan = CommandTracking::CreateChild(blank);
    EXPECT_FALSE(orphan.GetParent());
    EXPECT_TRUE(orphan.GetRoot().is_nil());
    EXPECT_FALSE(orphan.GetCurrent().is_nil());
    EXPECT_TRUE(orphan.IsSet());

    CommandTracking chain;
    chain.NewChain();
    EXPECT_FALSE(chain.GetRoot().is_nil());
    EXPECT_NE(chain.GetRoot(), chain.GetCurrent());
    EXPECT_FALSE(chain.GetParent());

    const CommandTracking child = CommandTracking::CreateChild(chain);
    ASSERT_TRUE(child.GetParent());
    EXPECT_EQ(*child.GetParent(), chain.GetCurrent());
    EXPECT_EQ(child.GetRoot(), chain.GetRoot());
    EXPECT_NE(child.GetCurrent(), chain.GetCurrent());

    CommandTracking rootOnly;
    rootOnly.SetRoot(Stepped());
    EXPECT_TRUE(rootOnly.IsSet());
}

TEST(CommandTracking, AssignmentKeepsASetRoot)
{
    CommandTracking first, second;
    first.NewChain();
    second.NewChain();
    // The copy takes the root of first; the assignment after it replaces the current id only,
    // because a root is already set.
    CommandTracking target(first);
    target = second;
    EXPECT_EQ(target.GetRoot(), first.GetRoot());
    EXPECT_EQ(target.GetCurrent(), second.GetCurrent());

    CommandTracking fresh;
    fresh = second;
    EXPECT_EQ(fresh.GetRoot(), second.GetRoot());

    // A nil root in the source never clears the target's.
    CommandTracking keep(first);
    keep = CommandTracking();
    EXPECT_EQ(keep.GetRoot(), first.GetRoot());
    EXPECT_TRUE(keep.GetCurrent().is_nil());

    // Parent presence is copied, absence too.
    CommandTracking withParent = CommandTracking::CreateChild(first);
    // A chain just begun has no parent, so assigning it must remove the one held here.
    withParent = first;
    EXPECT_FALSE(withParent.GetParent());
}

TEST(QXAutoSeededRandomPool, DrawsDifferentBlocks)
{
    QXAutoSeededRandomPool a, b;
    std::uint8_t x[32], y[32];
    a.GenerateBlock(x, sizeof(x));
    b.GenerateBlock(y, sizeof(y));
    // The length is given because the bytes may contain zeros, which would end a C string early.
    EXPECT_NE(std::string(reinterpret_cast<char*>(x), 32), std::string(reinterpret_cast<char*>(y), 32));
    QXAutoSeededRandomPool blocking(true, 16);
    EXPECT_NO_THROW(blocking.GenerateWord32());
}

/*
 * Checks the random generator kept for each thread and its reseeding, the helpers that draw bytes,
 * salts and strings, and the comparison of secrets. A generator made by RandomSource charges its
 * draws to the byte counter of whichever thread makes the call. The first test rewrites this
 * thread's counter, so the next one works with differences from a value it reads at the start.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CryptoTestSupport.h"
#include "crypto/RandomHelpers.h"
#include "crypto/RandomSource.h"
#include "crypto/ReseedingRandomNumberGenerator.h"

using namespace cryptotest;
using namespace qxencrypt;

namespace
{

TEST(ReseedingGenerator, ReseedsOnlyWhenARequestPassesTheLimit)
{
    auto& generator = ReseedingRandomNumberGenerator::ForCurrentThread();
    std::uint8_t buffer[32];
    // Moves the counter to 32 bytes below the limit, so the edge is reached without drawing all
    // the bytes before it.
    generator.SetBytesSinceSeedForTesting(ReseedingRandomNumberGenerator::ReseedLimit - 32);
    const std::uint64_t reseeds = generator.GetReseedCount();

    generator.GenerateBlock(buffer, 32); // count now exactly at the limit
    EXPECT_EQ(generator.GetReseedCount(), reseeds);
    EXPECT_EQ(generator.GetBytesSinceSeed(), ReseedingRandomNumberGenerator::ReseedLimit);

    generator.GenerateBlock(buffer, 1); // one byte more
    EXPECT_EQ(generator.GetReseedCount(), reseeds + 1);
    // The count restarts before the request is added, so the byte that caused the reseed is the
    // first one charged to the new seed.
    EXPECT_EQ(generator.GetBytesSinceSeed(), 1u);
}

TEST(ReseedingGenerator, OneInstancePerThreadAndSourcesDrawFromIt)
{
    auto& mine = ReseedingRandomNumberGenerator::ForCurrentThread();
    // The expected sum holds as long as the 100 bytes don't pass the reseed limit, which would
    // restart the count.
    const std::uint64_t before = mine.GetBytesSinceSeed();
    auto generator = RandomSource().CreateGenerator();
    std::uint8_t buffer[100];
    generator->GenerateBlock(buffer, sizeof buffer);
    EXPECT_EQ(mine.GetBytesSinceSeed(), before + 100);

    // The other thread's instance may be gone once that thread ends, so after the join this
    // pointer is compared but not dereferenced.
    const ReseedingRandomNumberGenerator* other = nullptr;
    std::uint64_t otherCount = 1;
    // Both readings are taken inside the thread, so the difference holds its own 10 bytes alone.
    // Joining in the same statement makes the captured locals ready to read below.
    std::thread([&] {
        other = &ReseedingRandomNumberGenerator::ForCurrentThread();
        otherCount = other->GetBytesSinceSeed();
        generator->GenerateBlock(buffer, 10); // the same generator object on another thread
        otherCount = other->GetBytesSinceSeed() - otherCount;
    }).join();
    EXPECT_NE(other, &mine);
    EXPECT_EQ(otherCount, 10u);
    EXPECT_EQ(mine.GetBytesSinceSeed(), before + 100);
}

TEST(RandomHelpers, BytesSaltAndStrings)
{
    EXPECT_EQ(std::get<0>(GenerateRandomBytes(16)), 16u);
    EXPECT_EQ(std::get<0>(GenerateRandomBytes(0)), 0u);
    // Two draws of 16 bytes agree by chance once in 2^128, so equality here means a broken
    // generator.
    EXPECT_NE(Hex(GenerateRandomBytes(16)), Hex(GenerateRandomBytes(16)));
    EXPECT_EQ(GenerateRandomBytesWrapper(16).GetSize(), 16u);
    const auto salt = GenerateRandomSalt();
    EXPECT_EQ(salt.GetSize(), 8u);
    EXPECT_FALSE(salt == GenerateRandomSalt());

    EXPECT_TRUE(GenerateRandomString(0).empty());
    const std::wstring text = GenerateRandomString(10000);
    ASSERT_EQ(text.size(), 10000u);
    std::set<wchar_t> seen;
    for (wchar_t c : text)
    {
        EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z')) << int(c);
        seen.insert(c);
    }
    // All 62 characters show up in 10000 draws (missing one has odds near 1e-68).
    EXPECT_EQ(seen.size(), 62u);
}

TEST(RandomHelpers, CompareSecretsTakesTheFullLength)
{
    const Bytes a32 = Bytes(32, 0x42);
    Bytes b32 = a32;
    // Flips one bit, 0x42 to 0x43, in the last byte, so a comparison that stopped early would call
    // the two equal.
    b32[31] ^= 1;
    // The minimum can raise the required length but not lower it below 16: with 0, 15 equal bytes
    // fail and 16 pass, while 32 equal bytes pass a minimum of 32 and fail 33.
    const struct
    {
        Bytes a;
        Bytes b;
        std::uint64_t minimum;
        bool equal;
    } cases[] = {
        {Bytes(15, 1), Bytes(15, 1), 0, false},   // shorter than 16
        {Bytes(16, 1), Bytes(16, 1), 0, true},
        {Bytes(16, 1), Bytes(32, 1), 0, false},   // a prefix of a longer secret is not the secret
        {Bytes(32, 1), Bytes(16, 1), 0, false},
        {a32, a32, 32, true},
        {a32, a32, 33, false},
        {Bytes(16, 1), Bytes(16, 1), 32, false},
        {a32, b32, 0, false},                     // last byte differs
        {Bytes(), Bytes(), 0, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CompareSecrets(Tuple(c.a), Tuple(c.b), c.minimum), c.equal)
            << c.a.size() << "/" << c.b.size() << " min " << c.minimum;
        // The wrapper overload has to agree with the tuple one on every row, including the empty
        // one, where data() may be null with size 0.
        EXPECT_EQ(CompareSecrets(qxhelper::CByteArrayWrapper(c.a.data(), c.a.size()),
                                 qxhelper::CByteArrayWrapper(c.b.data(), c.b.size()), c.minimum),
                  c.equal);
    }
    // A tuple that claims bytes but holds no array is empty.
    EXPECT_FALSE(CompareSecrets(qxhelper::ByteArrayTuple(32, boost::shared_array<std::uint8_t>()), Tuple(a32), 0));
}

} // namespace

/*
 * Checks a byte queue that is filled at one end and read, peeked or skipped at the other. One test
 * follows the size and the running totals through a fixed series of calls, and one pins the
 * capacity when data outgrows or just fits the buffer. The last lets one thread add while another
 * reads, without a lock in the test itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "foundation/streams/StreamDataBase.h"

using qxhelper::StreamDataBase;

namespace
{
// Byte i is (start + i) modulo 256, so a lost or swapped piece shows up as a break in the
// sequence.
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t start = 0)
{
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), start);
    return bytes;
}
} // namespace

TEST(StreamDataBase, ReadPeekSkip)
{
    StreamDataBase stream;
    EXPECT_TRUE(stream.IsEmpty());
    const auto nine = Pattern(9);
    stream.AddData(nine.data(), nine.size(), false);
    // A null pointer adds nothing whatever its length: the totals below stay at 9, not 14.
    stream.AddData(nullptr, 5, false);
    stream.FinishData();

    std::vector<std::uint8_t> out(10, 0xEE);
    // Asking for 10 of 9 bytes fails as a whole, with neither the stream nor the output touched.
    EXPECT_FALSE(stream.Read(out.data(), 10));
    EXPECT_EQ(stream.GetSize(), 9u);
    EXPECT_EQ(out[0], 0xEE);

    EXPECT_TRUE(stream.Peek(out.data(), 3));
    EXPECT_EQ(stream.GetSize(), 9u);
    EXPECT_TRUE(stream.Read(out.data(), 0));
    EXPECT_TRUE(stream.Peek(out.data(), 0));
    // Zero is refused here, although Read and Peek accept it.
    EXPECT_FALSE(stream.Skip(0));
    EXPECT_TRUE(stream.Skip(2));
    EXPECT_TRUE(stream.Read(out.data(), 3));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 3), (std::vector<std::uint8_t>{2, 3, 4}));
    EXPECT_FALSE(stream.Skip(5));
    EXPECT_EQ(stream.GetSize(), 4u);

    EXPECT_EQ(stream.GetTotalAdded(), 9u);
    EXPECT_EQ(stream.GetTotalStored(), 9u);
    EXPECT_EQ(stream.GetTotalConsumed(), 5u);
    EXPECT_EQ(stream.QueryState(), 0);
    EXPECT_TRUE(stream.IsReady());

    stream.ResetCompression();
    EXPECT_TRUE(stream.IsEmpty());
    stream.ResetCompression();
    EXPECT_TRUE(stream.IsEmpty());
}

TEST(StreamDataBase, GrowthAndCompaction)
{
    StreamDataBase grown;
    EXPECT_EQ(grown.GetCapacity(), 32768u);
    const auto big = Pattern(40000);
    grown.AddData(big.data(), big.size(), false);
    // One and a half times the 40000 bytes added.
    EXPECT_EQ(grown.GetCapacity(), 60000u);

    StreamDataBase compacted;
    const auto first = Pattern(30000);
    compacted.AddData(first.data(), first.size(), false);
    std::vector<std::uint8_t> out(20000);
    ASSERT_TRUE(compacted.Read(out.data(), out.size()));
    const auto second = Pattern(20000, 7);
    // 10000 unread bytes plus 20000 new ones fit in 32768, but only if the room of the 20000
    // consumed bytes is used again.
    compacted.AddData(second.data(), second.size(), false);
    EXPECT_EQ(compacted.GetCapacity(), 32768u);

    // The unread bytes come out in order across the move.
    std::vector<std::uint8_t> rest(30000);
    ASSERT_TRUE(compacted.Read(rest.data(), rest.size()));
    EXPECT_TRUE(std::equal(first.begin() + 20000, first.end(), rest.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), rest.begin() + 10000));
}

TEST(StreamDataBase, WriterAndReaderThreads)
{
    StreamDataBase stream;
    constexpr std::size_t total = 1 << 20;
    const auto data = Pattern(total, 3);
    std::thread writer([&] {
        for (std::size_t at = 0; at < total;)
        {
            // Piece sizes vary from 1 to 4093, and the minimum cuts the last one to what is left.
            const std::size_t piece = std::min<std::size_t>(1 + (at % 4093), total - at);
            stream.AddData(data.data() + at, piece, false);
            at += piece;
        }
    });
    std::vector<std::uint8_t> got;
    got.reserve(total);
    std::uint8_t chunk[1000];
    // Ends the loop if bytes go missing, so the comparison fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < total && std::chrono::steady_clock::now() < deadline)
    {
        const std::size_t want = std::min<std::size_t>(sizeof(chunk), total - got.size());
        if (stream.Read(chunk, want))
            got.insert(got.end(), chunk, chunk + want);
        else
            std::this_thread::yield();
    }
    writer.join();
    EXPECT_EQ(got, data);
}

/*
 * Compares hex dumps of known bytes with the exact text expected, covering the row layout, offsets
 * beyond four digits, and the cap on logged bytes.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "foundation/system/HexDump.h"

using namespace qxhelper;

TEST(HexDump, RowLayout)
{
    std::vector<std::uint8_t> bytes(17);
    std::iota(bytes.begin(), bytes.end(), 0x41);
    bytes[1] = 0x0A; // a line feed from the peer never breaks the dump's rows
    bytes[2] = 0x7F;
    bytes[3] = 0x80;
    const std::wstring dump = HexDump(bytes.data(), bytes.size());
    const std::wstring first = L"0000  41 0a 7f 80 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 " + std::wstring(10, L' ') +
                               L"A...EFGHIJKLMNOP\n";
    // The 17th byte, 0x41 + 16 = 0x51, starts a second row; the 45 blanks stand for its 15 absent
    // bytes at three columns each.
    const std::wstring second = L"0010  51 " + std::wstring(45, L' ') + std::wstring(10, L' ') + L"Q\n";
    EXPECT_EQ(dump, first + second);

    EXPECT_EQ(HexDump(bytes.data(), 0), L"");
    EXPECT_EQ(HexDump(nullptr, 5), L"");
}

TEST(HexDump, LongOffsetsAndCaps)
{
    std::vector<std::uint8_t> bytes(0x10010, 0x20);
    const std::wstring dump = HexDump(bytes.data(), bytes.size());
    // The row at 0x10000 needs a fifth digit, so the offset widens instead of being cut.
    EXPECT_NE(dump.find(L"\n10000  20 "), std::wstring::npos);

    // Logged peer bytes are capped and say how many were left out.
    const std::wstring capped = CappedHexDump(bytes.data(), 1000);
    EXPECT_EQ(capped, HexDump(bytes.data(), MaxLoggedPeerBytes) + L"(936 more bytes not shown)\n");
    EXPECT_EQ(CappedHexDump(bytes.data(), 3), HexDump(bytes.data(), 3));

    const std::uint8_t few[] = {0x00, 0x07, 0x41};
    EXPECT_EQ(HexBytes(few, 3), L"00 07 41");
    const std::wstring many = HexBytes(bytes.data(), 100);
    // With a cap of 64: 64 * 3 - 1 = 191 characters without a trailing blank, plus four for "
    // ...".
    EXPECT_EQ(many.size(), MaxLoggedPeerBytes * 3 - 1 + 4);
    EXPECT_EQ(many.substr(many.size() - 4), L" ...");
}

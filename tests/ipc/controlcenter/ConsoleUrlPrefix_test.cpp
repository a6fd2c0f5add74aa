// The web-console host prefixes: the table's bounds and that every entry can
// stand as the first label of a host name.
#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>

#include "ipc/controlcenter/ConsoleUrlPrefix.h"

using qxinterprocessbase::ConsoleUrlPrefixCount;
using qxinterprocessbase::GetConsoleUrlPrefix;

namespace
{
// A host-name label: 1 to 63 of a-z, 0-9 and '-', not starting or ending with '-'.
bool IsHostLabel(const std::wstring& label)
{
    if (label.empty() || label.size() > 63 || label.front() == L'-' || label.back() == L'-')
        return false;
    for (wchar_t c : label)
        if (!((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-'))
            return false;
    return true;
}
} // namespace

TEST(ConsoleUrlPrefix, IndexPastTheLastEntryIsEmpty)
{
    EXPECT_EQ(14u, ConsoleUrlPrefixCount);
    EXPECT_FALSE(GetConsoleUrlPrefix(13).empty()) << "the last entry";
    for (unsigned index : {14u, 15u, 255u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        EXPECT_EQ(L"", GetConsoleUrlPrefix(index)) << index;
}

TEST(ConsoleUrlPrefix, EntriesAreDistinctHostLabelsAndTheFirstIsTheDefaultConsole)
{
    EXPECT_EQ(L"console", GetConsoleUrlPrefix(0));
    std::set<std::wstring> seen;
    for (unsigned index = 0; index < ConsoleUrlPrefixCount; ++index)
    {
        const std::wstring prefix = GetConsoleUrlPrefix(index);
        EXPECT_TRUE(IsHostLabel(prefix)) << index;
        EXPECT_TRUE(seen.insert(prefix).second) << "entry " << index << " repeats an earlier one";
    }
}

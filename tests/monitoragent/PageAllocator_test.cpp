// Storage that grows with the machine goes back to the system when it is
// released: a block of a page or more is a mapping of its own.

#include "monitoragent/PageAllocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
size_t Page() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// Whether the page of the address is mapped in this process.
bool Mapped(const void* address)
{
    unsigned char resident = 0;
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(Page() - 1));
    return ::mincore(page, Page(), &resident) == 0 || errno != ENOMEM;
}

using List = std::vector<int32_t, PageAllocator<int32_t>>;
} // namespace

TEST(PageAllocator, ReleasedLargeBlocksAreUnmapped)
{
    PageAllocator<int32_t> allocator;
    const size_t count = 4 * Page() / sizeof(int32_t);
    int32_t* block = allocator.allocate(count);
    block[count - 1] = 1;
    EXPECT_TRUE(Mapped(block));
    allocator.deallocate(block, count);
    EXPECT_FALSE(Mapped(block));
    EXPECT_FALSE(Mapped(block + count - 1));
}

// A list moves out of its mapped block once it holds less than a quarter of
// it, keeping what it holds; above a quarter it stays.
TEST(PageAllocator, AShrunkListLeavesItsBlock)
{
    List list(4 * Page() / sizeof(int32_t));
    std::iota(list.begin(), list.end(), 0);
    const int32_t* block = list.data();
    list.resize(list.capacity() / 4 + 1);
    List::allocator_type::Shrink(list);
    EXPECT_EQ(list.data(), block) << "above a quarter";
    list.resize(100);
    List::allocator_type::Shrink(list);
    EXPECT_FALSE(Mapped(block));
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[99], 99);
}

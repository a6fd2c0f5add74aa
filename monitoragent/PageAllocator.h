#pragma once

#include <cstddef>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// An allocator for storage that grows with the machine (the process
// table's lists): a block of a page or more is mapped on its own and
// unmapped when it is released, so that the memory goes back to the system
// when the processes go; freed heap memory would stay with the process.
// Smaller blocks come from the heap.
template <typename T>
class PageAllocator
{
public:
    using value_type = T;

    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < PageBytes())
            return static_cast<T*>(::operator new(bytes));
        void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }

    void deallocate(T* block, size_t count) noexcept
    {
        const size_t bytes = count * sizeof(T);
        if (bytes < PageBytes())
            ::operator delete(block);
        else
            ::munmap(block, bytes);
    }

    // A list that shrank to a quarter of a mapped block moves into a block
    // of its size, and the mapping goes.
    static void Shrink(std::vector<T, PageAllocator<T>>& list)
    {
        if (list.capacity() * sizeof(T) >= PageBytes() && list.size() < list.capacity() / 4)
            list.shrink_to_fit();
    }

    template <typename U>
    bool operator==(const PageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const PageAllocator<U>&) const noexcept
    {
        return false;
    }

private:
    static size_t PageBytes()
    {
        static const size_t page = []
        {
            const long size = ::sysconf(_SC_PAGESIZE);
            return size > 0 ? static_cast<size_t>(size) : size_t(4096);
        }();
        return page;
    }
};

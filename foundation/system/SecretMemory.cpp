/*
 * Gives secrets whole pages of their own and overwrites them before they are unmapped. Allocate
 * and Release round the size in the same way, so Release must get the byte count that Allocate
 * got; for tuples the deleter carries it.
 */
#include "foundation/system/SecretMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace qxhelper
{
namespace
{
std::size_t PageBytes()
{
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t MappedBytes(std::size_t bytes)
{
    const std::size_t page = PageBytes();
    // With 4096-byte pages, 1 gives 4096 and 4097 gives 8192.
    return (bytes + page - 1) / page * page;
}

struct TupleRelease
{
    std::uint64_t bytes;
    void operator()(std::uint8_t* at) const noexcept { SecretMemory::Release(at, static_cast<std::size_t>(bytes)); }
};
} // namespace

void* SecretMemory::Allocate(std::size_t bytes)
{
    const std::size_t length = MappedBytes(bytes == 0 ? 1 : bytes);
    // Rounding up a size near the maximum wraps to a small length, which is caught here.
    if (length < bytes)
        throw std::bad_alloc();
    void* at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    // A kernel without the flag still gives the memory; the core writers
    // then find it, as they would any other.
    ::madvise(at, length, MADV_DONTDUMP);
    return at;
}

void SecretMemory::Release(void* at, std::size_t bytes) noexcept
{
    if (!at)
        return;
    const std::size_t length = MappedBytes(bytes == 0 ? 1 : bytes);
    // Unlike a plain memset before the unmapping, this call is not optimized away.
    explicit_bzero(at, length);
    ::munmap(at, length);
}

ByteArrayTuple SecretMemory::CreateTuple(std::uint64_t bytes)
{
    if (bytes == 0)
        return ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
    std::uint8_t* at = static_cast<std::uint8_t*>(Allocate(static_cast<std::size_t>(bytes)));
    return ByteArrayTuple(bytes, boost::shared_array<std::uint8_t>(at, TupleRelease{bytes}));
}

ByteArrayTuple SecretMemory::CopyTuple(const ByteArrayTuple& from)
{
    // A tuple without an array counts as empty, whatever length it states.
    const std::uint64_t bytes = std::get<1>(from) ? std::get<0>(from) : 0;
    ByteArrayTuple copy = CreateTuple(bytes);
    if (bytes != 0)
        std::memcpy(std::get<1>(copy).get(), std::get<1>(from).get(), static_cast<std::size_t>(bytes));
    return copy;
}

} // namespace qxhelper

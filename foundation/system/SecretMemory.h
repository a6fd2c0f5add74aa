#pragma once

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text/ByteArrayTuple.h"

namespace qxhelper
{

// Memory for the few secrets the tool holds (the typed password, the
// session key), kept apart from everything else: whole pages of their own,
// marked MADV_DONTDUMP so that no core file holds them, whoever writes it
// (the kernel for a collector the system pipes cores to, a debugger's core,
// the tool's own writer), and overwritten before they go back to the system.
// Every allocation maps pages of its own: a sign-in needs only a handful.
class SecretMemory
{
public:
    SecretMemory() = delete;

    // Throws std::bad_alloc when no pages can be had.
    static void* Allocate(std::size_t bytes);
    static void Release(void* at, std::size_t bytes) noexcept;

    // A tuple whose bytes live in such pages and are wiped with its last
    // copy; copies share them, as with every tuple. Empty for 0 bytes.
    static ByteArrayTuple CreateTuple(std::uint64_t bytes);
    static ByteArrayTuple CopyTuple(const ByteArrayTuple& from);
};

// For standard containers of secrets. Stateless: any two are equal, so a
// container moved or swapped keeps its memory where it was.
template <class T>
class SecretAllocator
{
public:
    using value_type = T;
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    SecretAllocator() noexcept = default;
    template <class U>
    SecretAllocator(const SecretAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count) { return static_cast<T*>(SecretMemory::Allocate(count * sizeof(T))); }
    void deallocate(T* at, std::size_t count) noexcept { SecretMemory::Release(at, count * sizeof(T)); }

    template <class U>
    bool operator==(const SecretAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const SecretAllocator<U>&) const noexcept
    {
        return false;
    }
};

template <class CharT>
using SecretBasicString = std::basic_string<CharT, std::char_traits<CharT>, SecretAllocator<CharT>>;
using SecretString = SecretBasicString<char>;
using SecretWString = SecretBasicString<wchar_t>;

// A string keeps a few characters inside its own object, which lies wherever
// the string does (a stack, another object). A secret string made here has
// its characters in secret memory from the first one: its capacity is taken
// past that inner room, and assignments within it keep them there.
constexpr std::size_t SecretStringMinimumCapacity = 16;

template <class CharT>
SecretBasicString<CharT> MakeSecretString(std::basic_string_view<CharT> text, std::size_t capacity = 0)
{
    SecretBasicString<CharT> secret;
    std::size_t room = capacity > text.size() ? capacity : text.size();
    secret.reserve(room > SecretStringMinimumCapacity ? room : SecretStringMinimumCapacity);
    secret.assign(text.data(), text.size());
    return secret;
}

// Overwrites every character a string held, its unused capacity included,
// and empties it: for the plain strings an interface still hands a secret
// in, and for a secret refused at once.
template <class CharT, class Traits, class Allocator>
void WipeString(std::basic_string<CharT, Traits, Allocator>& text) noexcept
{
    text.resize(text.capacity());
    explicit_bzero(&text[0], text.size() * sizeof(CharT));
    text.clear();
}

} // namespace qxhelper

#pragma once

// Lines of the CA's record for certificates that exist nowhere: a record of
// any size, as a device whose CA signed that many would have it, made in a
// moment. Shared by the tests and the record's benchmark.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace certtest
{

// The fingerprint of made-up certificate i, in the record's form (AB:CD:...,
// 32 bytes): the same i gives the same one.
inline std::string MadeUpFingerprint(std::uint64_t i)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text(95, ':');
    std::uint64_t state = i * 0x9e3779b97f4a7c15ull + 1;
    for (int part = 0; part < 4; ++part)
    {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t mixed = state;
        mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
        mixed ^= mixed >> 31;
        for (int byte = 0; byte < 8; ++byte)
        {
            const auto value = static_cast<unsigned>((mixed >> (8 * byte)) & 0xff);
            const std::size_t at = static_cast<std::size_t>(part * 8 + byte) * 3;
            text[at] = digits[value >> 4];
            text[at + 1] = digits[value & 0xf];
        }
    }
    return text;
}

// Appends the lines of made-up client certificates first to first + count -
// 1, issued on the road request, valid from 2025 to end ("2030-01-01
// 00:00:00").
inline void AppendMadeUpLines(const std::string& record, std::uint64_t first, std::uint64_t count,
                              const std::string& end = "2030-01-01 00:00:00")
{
    std::FILE* out = std::fopen(record.c_str(), "ab");
    if (!out)
        throw std::runtime_error("cannot append to " + record);
    std::vector<char> buffer(1 << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    bool written = true;
    for (std::uint64_t i = first; i < first + count && written; ++i)
        written =
            std::fprintf(
                out, "%016llX%016llX%08llX\t%s\tCN = device-%llu\tclientAuth\t-\t2025-01-01 00:00:00\t%s\trequest\n",
                static_cast<unsigned long long>(i), static_cast<unsigned long long>(i * 31 + 7),
                static_cast<unsigned long long>(i & 0xffffffff), MadeUpFingerprint(i).c_str(),
                static_cast<unsigned long long>(i), end.c_str()) > 0;
    if (std::fclose(out) != 0 || !written)
        throw std::runtime_error("cannot append to " + record);
}

} // namespace certtest

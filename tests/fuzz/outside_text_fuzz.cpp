// Outside text (server messages, account and device names) on its way to the
// terminal: whatever the bytes, the cleaned text is valid UTF-8 without a
// control character but the line end, and cleaning it again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "configtool/console/OutsideText.h"

namespace
{
void CheckSafe(const std::string& text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80)
        {
            if ((lead < 0x20 && lead != '\n') || lead == 0x7F)
                std::abort();
            ++at;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || at + length > text.size())
            std::abort();
        unsigned long c = lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i)
        {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                std::abort();
            c = (c << 6) | (next & 0x3F);
        }
        if (c <= 0x9F || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || (length == 3 && c < 0x800) ||
            (length == 4 && c < 0x10000))
            std::abort();
        at += length;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string clean = qxviewlayer::OutsideText::Clean(bytes);
    CheckSafe(clean);
    if (qxviewlayer::OutsideText::Clean(clean) != clean)
        std::abort();

    // The same bytes as wide characters of four bytes each, as the backend's
    // decoded texts arrive.
    std::wstring wide;
    for (std::size_t at = 0; at + 4 <= size; at += 4)
        wide.push_back(static_cast<wchar_t>(
            static_cast<std::uint32_t>(data[at]) | static_cast<std::uint32_t>(data[at + 1]) << 8 |
            static_cast<std::uint32_t>(data[at + 2]) << 16 | static_cast<std::uint32_t>(data[at + 3] & 0x7F) << 24));
    const std::string fromWide = qxviewlayer::OutsideText::Clean(wide);
    CheckSafe(fromWide);
    if (qxviewlayer::OutsideText::Clean(fromWide) != fromWide)
        std::abort();
    return 0;
}

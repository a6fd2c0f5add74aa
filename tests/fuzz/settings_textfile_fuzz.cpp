// Reads arbitrary text as a settings file of either kind, converts every
// entry the way the typed loaders do, and checks that the file written from
// what was read reads back to the same entries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/storage/TextfileFormat.h"

using namespace qxhelper::Detail;

namespace
{
void ReadValue(const TextfileEntry& entry)
{
    (void)ParseInt32(entry.valueText);
    (void)ParseInt64(entry.valueText);
    (void)ParseDouble(entry.valueText);
    (void)ParseBool(entry.valueText);
    (void)ParseString(entry.valueText);
    (void)ParseBytes(entry.valueText);
    std::string error;
    for (const std::string& token : SplitVector(entry.valueText, &error))
    {
        (void)UnescapeOnePass(token);
        (void)ParseBytes(token);
        (void)ParseInt64(token);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    for (std::int32_t kind = 1; kind <= 2; ++kind)
    {
        TextfileCache cache;
        const ContentResult result = ParseContent(content, kind, cache);
        if (!result.headerMatches)
        {
            if (!cache.empty())
                std::abort();
            continue;
        }
        for (const auto& [name, entry] : cache)
            ReadValue(entry);

        TextfileCache again;
        const ContentResult reread = ParseContent(BuildFileContent(kind, cache), kind, again);
        if (!reread.headerMatches || !reread.refusedLines.empty() || again.size() != cache.size())
            std::abort();
        for (auto a = cache.begin(), b = again.begin(); a != cache.end(); ++a, ++b)
        {
            if (a->first != b->first || a->second.valueText != b->second.valueText ||
                a->second.type != b->second.type)
                std::abort();
        }
    }
    return 0;
}

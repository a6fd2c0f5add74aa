// Feeds arbitrary bytes to the reader of length-prefixed command lists and
// checks it against a plain walk of the same bytes: the list is read whole
// exactly when every length fits and every element parses as a command, and
// then it holds one command per element.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/ByteArrayHelper.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"
#include "tests/fuzz/LengthPrefixedWalk.h"

using namespace qxhelper;

namespace
{
// The elements' parse results, or false when a length does not fit.
bool Walk(const std::uint8_t* data, std::size_t size, std::vector<bool>& parses)
{
    return qxfuzz::WalkLengthPrefixed(data, size,
                                      [&parses](const std::uint8_t* element, std::size_t length)
                                      {
                                          BCommand probe;
                                          parses.push_back(probe.TryDeserialize(element, length) != 0);
                                          return true;
                                      });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<bool> parses;
    const bool lengthsFit = Walk(data, size, parses);
    bool allParse = lengthsFit;
    for (const bool ok : parses)
        allParse = allParse && ok;

    const ByteArrayTuple input = CreateByteArrayTupleCopy(data, size);
    try
    {
        const auto result = ByteArrayHelper::ByteArrayTupleToCommandVector(input);
        if (!allParse || std::get<0>(result) != size || std::get<1>(result).size() != parses.size())
            std::abort();
        for (const BCommand& command : std::get<1>(result))
            command.Serialize();
    }
    catch (const qxstd::CException&)
    {
        if (allParse)
            std::abort();
    }

    // With an entry function that accepts anything, only the lengths matter.
    std::size_t calls = 0;
    try
    {
        const auto result = ByteArrayHelper::ByteArrayTupleToVector(input, [&](const ByteArrayTuple&) {
            ++calls;
            return BCommand();
        });
        if (!lengthsFit || std::get<1>(result).size() != parses.size())
            std::abort();
    }
    catch (const qxstd::CException&)
    {
        if (lengthsFit || calls != parses.size())
            std::abort();
    }
    return 0;
}

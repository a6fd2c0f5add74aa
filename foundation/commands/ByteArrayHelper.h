#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/text/ByteArrayTuple.h"

// The element readers behind the vector parameters of commands (BCommand
// getters and GetParamAny), and the reader of lists of serialized commands.

namespace qxhelper
{

class BCommand;

// A copy of text.size() + extra bytes starting at the string's characters;
// with extra = 1 the result ends with the terminating zero byte. Callers pass
// 0 or 1. Throws qxstd::CException when the result would exceed 0x7FFFFFFF.
ByteArrayTuple ConvertStringToByteArrayTuple(const std::string& text, std::uint8_t extra);

namespace ByteArrayHelper
{

[[noreturn]] void ThrowLengthUnreadable(std::uint64_t bytesLeft);
[[noreturn]] void ThrowLengthPastEnd(std::uint64_t length, std::uint64_t bytesLeft);

// Walks a sequence of elements, each a u32 little-endian length followed by
// that many bytes, handing each element in place to visit(pointer, length)
// without copying it. Returns the number of bytes consumed. Throws
// qxstd::CException when a length cannot be read or runs past the end; the
// elements before the bad one have been visited by then.
template <typename Visitor>
std::uint64_t ForEachLengthPrefixed(const std::uint8_t* start, std::uint64_t length, Visitor&& visit)
{
    if (!start)
        return 0;
    std::uint64_t p = 0;
    while (p < length)
    {
        const std::uint64_t left = length - p;
        if (left <= 3)
            ThrowLengthUnreadable(left);
        const std::uint8_t* at = start + p;
        const std::uint64_t n = std::uint64_t(at[0]) | (std::uint64_t(at[1]) << 8) | (std::uint64_t(at[2]) << 16) |
                                (std::uint64_t(at[3]) << 24);
        if (n > left - 4)
            ThrowLengthPastEnd(n, left - 4);
        visit(at + 4, n);
        p += 4 + n;
    }
    return p;
}

// Walks a sequence of elements as ForEachLengthPrefixed does, handing each
// element's bytes (a fresh copy) to the sink.
// Returns the number of bytes consumed. Throws qxstd::CException when a length
// cannot be read or runs past the end.
std::uint64_t SplitLengthPrefixed(const ByteArrayTuple& input,
                                  const std::function<void(const ByteArrayTuple&)>& sink);

// Splits the input into length-prefixed elements and converts each one:
// (bytes consumed, elements). Errors of the converter propagate.
template <typename Element, typename Converter>
std::tuple<std::uint64_t, std::vector<Element>> ByteArrayTupleToVector(const ByteArrayTuple& input,
                                                                      Converter converter)
{
    std::vector<Element> elements;
    const std::uint64_t consumed =
        SplitLengthPrefixed(input, [&](const ByteArrayTuple& bytes) { elements.push_back(converter(bytes)); });
    return std::make_tuple(consumed, std::move(elements));
}

// The four element types the system splits.
std::tuple<std::uint64_t, std::vector<std::int32_t>> ByteArrayTupleToIntVector(const ByteArrayTuple& input);
std::tuple<std::uint64_t, std::vector<bool>> ByteArrayTupleToBoolVector(const ByteArrayTuple& input);
std::tuple<std::uint64_t, std::vector<std::wstring>> ByteArrayTupleToWStringVector(const ByteArrayTuple& input);
std::tuple<std::uint64_t, std::vector<ByteArrayTuple>> ByteArrayTupleToByteArrayVector(const ByteArrayTuple& input);

// A list of serialized commands (the page list of the web console
// configuration): entry turns each element's bytes into a command, and its
// exceptions pass through unchanged. Nothing is returned for a list that
// fails anywhere.
using CommandEntryFunction = std::function<BCommand(const ByteArrayTuple&)>;
std::tuple<std::uint64_t, std::vector<BCommand>> ByteArrayTupleToVector(const ByteArrayTuple& input,
                                                                       const CommandEntryFunction& entry);
// The same with the command parser (BCommandFromByteArrayTuple) as entry.
std::tuple<std::uint64_t, std::vector<BCommand>> ByteArrayTupleToCommandVector(const ByteArrayTuple& input);

} // namespace ByteArrayHelper
} // namespace qxhelper

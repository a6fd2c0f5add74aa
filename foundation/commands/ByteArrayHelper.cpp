/*
 * Turns strings into byte arrays and splits byte arrays of length-prefixed entries into typed
 * vectors. The vector functions differ in the function that converts one entry, which they hand on
 * to the ByteArrayTupleToVector template. Two further functions raise the errors for a length that
 * cannot be read or that exceeds the bytes left.
 */
#include "foundation/commands/ByteArrayHelper.h"

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"

namespace qxhelper
{

ByteArrayTuple ConvertStringToByteArrayTuple(const std::string& text, std::uint8_t extra)
{
    // Summed in 64 bits so that adding extra cannot wrap. The limit covers extra too: 0x7FFFFFFF
    // characters pass with extra = 0 but are refused with extra = 1.
    const std::uint64_t length = std::uint64_t(text.size()) + extra;
    if (length > 0x7FFFFFFF)
        throw qxstd::CException("ConvertStringToByteArrayTuple(): plaintext too long");
    // c_str() carries the terminating zero that extra = 1 asks for.
    return CreateByteArrayTupleCopy(text.c_str(), length);
}

namespace ByteArrayHelper
{

void ThrowLengthUnreadable(std::uint64_t bytesLeft)
{
    throw qxstd::CException(
        (boost::format("ByteArrayHelper::ByteArrayTupleToVector(): length could not be read, bytesLeft=%1%") % bytesLeft)
            .str());
}

void ThrowLengthPastEnd(std::uint64_t length, std::uint64_t bytesLeft)
{
    throw qxstd::CException(
        (boost::format("ByteArrayHelper::ByteArrayTupleToVector(): length (%1%) is larger than bytes left in buffer (%2%)") %
         length % bytesLeft)
            .str());
}

std::uint64_t SplitLengthPrefixed(const ByteArrayTuple& input,
                                  const std::function<void(const ByteArrayTuple&)>& sink)
{
    // The sink gets a copy of each entry, so it may keep the tuple after input is gone.
    return ForEachLengthPrefixed(std::get<1>(input).get(), std::get<0>(input),
                                 [&](const std::uint8_t* at, std::uint64_t n) { sink(CreateByteArrayTupleCopy(at, n)); });
}

std::tuple<std::uint64_t, std::vector<std::int32_t>> ByteArrayTupleToIntVector(const ByteArrayTuple& input)
{
    return ByteArrayTupleToVector<std::int32_t>(
        input, [](const ByteArrayTuple& bytes) { return static_cast<std::int32_t>(DeserializeInteger(bytes)); });
}

std::tuple<std::uint64_t, std::vector<bool>> ByteArrayTupleToBoolVector(const ByteArrayTuple& input)
{
    return ByteArrayTupleToVector<bool>(input, [](const ByteArrayTuple& bytes) { return BCommand::DeserializeBool(bytes); });
}

std::tuple<std::uint64_t, std::vector<std::wstring>> ByteArrayTupleToWStringVector(const ByteArrayTuple& input)
{
    return ByteArrayTupleToVector<std::wstring>(
        input, [](const ByteArrayTuple& bytes) { return ByteArrayTupleToWString(bytes, false); });
}

std::tuple<std::uint64_t, std::vector<ByteArrayTuple>> ByteArrayTupleToByteArrayVector(const ByteArrayTuple& input)
{
    // Returning the tuple adds a share of its array; the entry's bytes are not copied again here.
    return ByteArrayTupleToVector<ByteArrayTuple>(input, [](const ByteArrayTuple& bytes) { return bytes; });
}

std::tuple<std::uint64_t, std::vector<BCommand>> ByteArrayTupleToVector(const ByteArrayTuple& input,
                                                                       const CommandEntryFunction& entry)
{
    // The explicit <BCommand> selects the template; without it the call would resolve to this
    // overload and recurse endlessly.
    return ByteArrayTupleToVector<BCommand>(input, entry);
}

std::tuple<std::uint64_t, std::vector<BCommand>> ByteArrayTupleToCommandVector(const ByteArrayTuple& input)
{
    // The conversion throws on a malformed entry, where BCommand::CreateFromByteArray would answer
    // an empty command; leftover bytes after a command are at most logged.
    return ByteArrayTupleToVector(input, CommandEntryFunction(&BCommandFromByteArrayTuple));
}

} // namespace ByteArrayHelper
} // namespace qxhelper

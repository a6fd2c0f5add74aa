#include "foundation/commands/ByteArrayHelper.h"

#include <boost/format.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"

namespace qxhelper
{

ByteArrayTuple ConvertStringToByteArrayTuple(const std::string& text, std::uint8_t extra)
{
    const std::uint64_t length = std::uint64_t(text.size()) + extra;
    if (length > 0x7FFFFFFF)
        throw qxstd::CException("ConvertStringToByteArrayTuple(): plaintext too long");
    // c_str() carries the terminating zero that extra = 1 asks for.
    return CreateByteArrayTupleCopy(text.c_str(), length);
}

namespace ByteArrayHelper
{

std::uint64_t SplitLengthPrefixed(const ByteArrayTuple& input,
                                  const std::function<void(const ByteArrayTuple&)>& sink)
{
    const std::uint8_t* start = std::get<1>(input).get();
    const std::uint64_t length = start ? std::get<0>(input) : 0;
    std::uint64_t p = 0;
    while (p < length)
    {
        const std::uint64_t left = length - p;
        if (left <= 3)
            throw qxstd::CException(
                (boost::format("ByteArrayHelper::ByteArrayTupleToVector(): length could not be read, bytesLeft=%1%") %
                 left)
                    .str());
        const std::uint8_t* at = start + p;
        const std::uint64_t n = std::uint64_t(at[0]) | (std::uint64_t(at[1]) << 8) | (std::uint64_t(at[2]) << 16) |
                                (std::uint64_t(at[3]) << 24);
        if (n > left - 4)
            throw qxstd::CException(
                (boost::format(
                     "ByteArrayHelper::ByteArrayTupleToVector(): length (%1%) is larger than bytes left in buffer (%2%)") %
                 n % (left - 4))
                    .str());
        sink(CreateByteArrayTupleCopy(at + 4, n));
        p += 4 + n;
    }
    return p;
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
    return ByteArrayTupleToVector<ByteArrayTuple>(input, [](const ByteArrayTuple& bytes) { return bytes; });
}

std::tuple<std::uint64_t, std::vector<BCommand>> ByteArrayTupleToVector(const ByteArrayTuple& input,
                                                                       const CommandEntryFunction& entry)
{
    return ByteArrayTupleToVector<BCommand>(input, entry);
}

std::tuple<std::uint64_t, std::vector<BCommand>> ByteArrayTupleToCommandVector(const ByteArrayTuple& input)
{
    return ByteArrayTupleToVector(input, CommandEntryFunction(&BCommandFromByteArrayTuple));
}

} // namespace ByteArrayHelper
} // namespace qxhelper

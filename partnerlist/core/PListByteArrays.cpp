/*
 * Copies and compares byte tuples by content, so that records can own separate buffers and still
 * count as equal.
 */
#include "partnerlist/core/PListByteArrays.h"

#include <cstring>

namespace qxpartnerlist
{
namespace Detail
{

qxhelper::ByteArrayTuple DeepCopyBytes(const qxhelper::ByteArrayTuple& bytes)
{
    const std::uint64_t length = std::get<0>(bytes);
    // A length without a buffer, such as (5, null), also becomes the empty tuple (0, null).
    if (length == 0 || !std::get<1>(bytes))
        return qxhelper::ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
    return qxhelper::CreateByteArrayTupleCopy(std::get<1>(bytes).get(), length);
}

bool SameBytes(const qxhelper::ByteArrayTuple& a, const qxhelper::ByteArrayTuple& b)
{
    const std::uint64_t length = std::get<0>(a);
    if (length != std::get<0>(b))
        return false;
    if (length == 0)
        return true;
    const std::uint8_t* left = std::get<1>(a).get();
    const std::uint8_t* right = std::get<1>(b).get();
    if (left == right)
        return true;
    // memcmp needs two valid pointers; one missing buffer makes the tuples unequal.
    if (left == nullptr || right == nullptr)
        return false;
    return std::memcmp(left, right, length) == 0;
}

} // namespace Detail
} // namespace qxpartnerlist

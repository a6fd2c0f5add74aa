#pragma once

// Helpers of the byte-array and command tests: byte tuples from and to plain
// vectors, and the text of what an action throws.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/text/ByteArrayTuple.h"
#include "foundation/text/CException.h"

namespace bytetest
{
using Bytes = std::vector<std::uint8_t>;

inline qxhelper::ByteArrayTuple Tuple(const Bytes& bytes)
{
    return qxhelper::CreateByteArrayTupleCopy(bytes.data(), bytes.size());
}

// The tuple's bytes; a tuple without storage reads as empty.
inline Bytes Vec(const qxhelper::ByteArrayTuple& t)
{
    const std::uint8_t* p = std::get<1>(t).get();
    return p ? Bytes(p, p + std::get<0>(t)) : Bytes();
}

// The message of the CException the action throws, or "<nothing thrown>".
inline std::string ThrownText(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const qxstd::CException& e)
    {
        return e.what();
    }
    return "<nothing thrown>";
}
} // namespace bytetest

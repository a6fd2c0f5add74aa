#pragma once

// What the group tests share: a recorder of the outcomes a caller hears, in
// the order they arrive, and a second key ring of the same account that
// proves which key a sent blob holds.

#include <cstdint>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/text/TextConversion.h"
#include "tests/support/Hex.h"
#include "tests/support/PListFakes.h"

namespace qxgrouptest
{

using Events = std::vector<std::string>;

inline std::string Describe(const qxguibackend::ErrorCode& error)
{
    return "error " + std::to_string(error.GetCategory()) + "/" + std::to_string(error.GetId()) + " " +
           qxstd::ToUtf8(error.GetMessage());
}

// A caller's callback that writes "result" or "error c/i message" into the
// shared event list.
inline boost::shared_ptr<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>> Recorder(
    const std::shared_ptr<Events>& events)
{
    return boost::make_shared<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>(
        [events](qxguibackend::Success) { events->push_back("result"); },
        [events](const qxguibackend::ErrorCode& error) { events->push_back(Describe(error)); });
}

// The text that `blob`, imported as group `groupId`'s key into another key ring
// of the same account, decrypts `sealed` to.
inline std::wstring OpenWithBlob(const qxhelper::ByteArrayTuple& blob, std::uint32_t groupId,
                                 const qxhelper::ByteArrayTuple& sealed)
{
    auto other = qxpltest::MakeKeyRing();
    other->ImportGroupKey(groupId, blob);
    return other->DecryptStringWithGroupKey(groupId, sealed);
}

inline std::string Hex(const qxhelper::ByteArrayTuple& bytes, bool upper)
{
    return qxpeers::BytesToHex(bytes, upper ? qxpeers::HexCase::Upper : qxpeers::HexCase::Lower);
}

// True when the text holds the bytes raw or as hex digits of either case.
inline bool HoldsBytes(const std::string& text, const qxhelper::ByteArrayTuple& bytes)
{
    const std::string raw(reinterpret_cast<const char*>(std::get<1>(bytes).get()), std::get<0>(bytes));
    return text.find(raw) != std::string::npos || text.find(Hex(bytes, false)) != std::string::npos ||
           text.find(Hex(bytes, true)) != std::string::npos;
}

} // namespace qxgrouptest

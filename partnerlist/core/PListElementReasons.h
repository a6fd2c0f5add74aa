#pragma once

#include <cstdint>

namespace qxpartnerlist
{
namespace Detail
{

// Why a computer or contact changes its group. Only MoveReasonOwnMove has an
// effect of its own (the managed device then tells the device to resync its
// managers); moves pushed by the server or found in a reloaded list carry
// MoveReasonPushed.
using MoveReason = std::int32_t;
constexpr MoveReason MoveReasonPushed = 0;
constexpr MoveReason MoveReasonOwnMove = 1;

// Why a computer or its managed device is dropped. Only
// DisposeReasonRemovedByUs has an effect of its own (the device is told to
// resync); the others are passed on for the record.
using DisposeReason = std::int32_t;
constexpr DisposeReason DisposeReasonRefreshed = 0;
constexpr DisposeReason DisposeReasonDeletedByServer = 1;
constexpr DisposeReason DisposeReasonRemovedByUs = 2;
constexpr DisposeReason DisposeReasonReplaced = 3;

} // namespace Detail
} // namespace qxpartnerlist

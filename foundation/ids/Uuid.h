#pragma once

#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace qxhelper
{

// A random (version 4, RFC 4122 variant) UUID from a generator made for this
// one call. Entropy errors propagate.
boost::uuids::uuid GenerateRandomUuid();

// A random UUID from the calling thread's own generator, which is reopened
// after every million UUIDs.
boost::uuids::uuid GenerateTrackingUuid();

// Text forms: 0 = "{8-4-4-4-12}" (38 characters), 1 = 32 hex digits, any
// other = "8-4-4-4-12" (36 characters). Lower-case hex.
std::wstring UuidToString(const boost::uuids::uuid& uuid, std::int32_t format);
std::string UuidToUtf8String(const boost::uuids::uuid& uuid, std::int32_t format);

namespace Detail
{
// How many generators the calling thread has opened for tracking UUIDs, and
// how many UUIDs the current one has made.
std::uint64_t GetTrackingGeneratorOpenCount();
std::uint32_t GetTrackingUuidCount();
// Moves the calling thread's count, so that the reopening can be observed
// without drawing a million UUIDs.
void SetTrackingUuidCount(std::uint32_t count);
} // namespace Detail

} // namespace qxhelper

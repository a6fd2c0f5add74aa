#pragma once

#include <cstdint>
#include <string>

#include "foundation/text/ByteArrayTuple.h"
#include "foundation/text/CByteArrayWrapper.h"

namespace qxencrypt
{

// count random bytes from the calling thread's generator (challenges, token
// nonces).
qxhelper::ByteArrayTuple GenerateRandomBytes(std::uint64_t count);
qxhelper::CByteArrayWrapper GenerateRandomBytesWrapper(std::uint64_t count);

// 8 random bytes from a freshly seeded pool, the salt of login secrets.
qxhelper::CByteArrayWrapper GenerateRandomSalt();

// count characters of 0-9, A-Z and a-z, each uniformly drawn.
std::wstring GenerateRandomString(std::uint32_t count);

// True when both secrets have the same length, that length is at least
// max(16, minimumLength), and every byte agrees. The bytes are compared in
// constant time, and a prefix of a longer secret is never accepted.
bool CompareSecrets(const qxhelper::ByteArrayTuple& a, const qxhelper::ByteArrayTuple& b,
                    std::uint64_t minimumLength);
bool CompareSecrets(const qxhelper::CByteArrayWrapper& a, const qxhelper::CByteArrayWrapper& b,
                    std::uint64_t minimumLength);

} // namespace qxencrypt

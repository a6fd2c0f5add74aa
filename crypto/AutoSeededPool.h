#pragma once

#include <memory>

#include <cryptopp/cryptlib.h>

namespace qxencrypt
{
namespace Detail
{

// A fresh pool seeded from the operating system (non-blocking, 32 seed
// bytes), for the helpers that seed a new pool on every call.
std::unique_ptr<CryptoPP::RandomNumberGenerator> NewAutoSeededPool();

} // namespace Detail
} // namespace qxencrypt

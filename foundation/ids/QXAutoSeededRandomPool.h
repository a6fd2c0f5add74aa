#pragma once

#include <cstdint>

#include <cryptopp/randpool.h>

namespace qxhelper
{

// A Crypto++ random pool that seeds itself from the operating system's
// generator when constructed. It supplies IVs and key material, so a failed
// seeding is fatal: the constructor throws qxstd::CException rather than hand
// out a pool without the operating system's seed.
class QXAutoSeededRandomPool : public CryptoPP::RandomPool
{
public:
    explicit QXAutoSeededRandomPool(bool blocking = false, std::uint32_t seedSize = 32);
};

} // namespace qxhelper

#pragma once

#include <cstdint>

#include <cryptopp/osrng.h>

namespace qxencrypt
{

// An auto-seeded pool that reseeds from the operating system after every
// 100 MiB it has produced. One instance per thread (ForCurrentThread), made
// on the thread's first request and destroyed when the thread ends, so
// drawing takes no lock.
class ReseedingRandomNumberGenerator : public CryptoPP::RandomNumberGenerator
{
public:
    static constexpr std::uint64_t ReseedLimit = 104857600;

    ReseedingRandomNumberGenerator();

    static ReseedingRandomNumberGenerator& ForCurrentThread();

    void GenerateBlock(CryptoPP::byte* output, size_t size) override;
    std::string AlgorithmName() const override { return "ReseedingRandomNumberGenerator"; }

    // Bytes produced since the last seeding, and the number of reseeds so
    // far; the setter lets a test reach the limit without drawing 100 MiB.
    std::uint64_t GetBytesSinceSeed() const { return m_bytesSinceSeed; }
    std::uint64_t GetReseedCount() const { return m_reseedCount; }
    void SetBytesSinceSeedForTesting(std::uint64_t count) { m_bytesSinceSeed = count; }

private:
    CryptoPP::AutoSeededRandomPool m_pool;
    std::uint64_t m_bytesSinceSeed = 0;
    std::uint64_t m_reseedCount = 0;
};

} // namespace qxencrypt

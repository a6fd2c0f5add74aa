/*
 * Counts the bytes drawn from a pool and reseeds it by volume.
 */
#include "crypto/ReseedingRandomNumberGenerator.h"

namespace qxencrypt
{
namespace
{
// Passed as the blocking argument of Crypto++, so false selects the non-blocking system source.
constexpr bool NonBlocking = false;
constexpr unsigned int SeedSize = 32;
} // namespace

ReseedingRandomNumberGenerator::ReseedingRandomNumberGenerator() : m_pool(NonBlocking, SeedSize) {}

ReseedingRandomNumberGenerator& ReseedingRandomNumberGenerator::ForCurrentThread()
{
    thread_local ReseedingRandomNumberGenerator instance;
    return instance;
}

void ReseedingRandomNumberGenerator::GenerateBlock(CryptoPP::byte* output, size_t size)
{
    // Checked before drawing: with 104857590 bytes counted, a request for 20 reseeds first and
    // leaves the count at 20.
    if (m_bytesSinceSeed + size > ReseedLimit)
    {
        m_bytesSinceSeed = 0;
        m_pool.Reseed(NonBlocking, SeedSize);
        ++m_reseedCount;
    }
    m_bytesSinceSeed += size;
    m_pool.GenerateBlock(output, size);
}

} // namespace qxencrypt

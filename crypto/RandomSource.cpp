/*
 * Hands the caller a new adapter object and keeps nothing between calls.
 */
#include "crypto/RandomSource.h"

#include "crypto/ThreadLocalRandomNumberGenerator.h"

namespace qxencrypt
{

std::unique_ptr<CryptoPP::RandomNumberGenerator> RandomSource::CreateGenerator() const
{
    return std::make_unique<ThreadLocalRandomNumberGenerator>();
}

} // namespace qxencrypt

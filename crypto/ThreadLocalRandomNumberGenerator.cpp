/*
 * Forwards block requests to the calling thread's ReseedingRandomNumberGenerator, asking for it
 * again on each call.
 */
#include "crypto/ThreadLocalRandomNumberGenerator.h"

#include "crypto/ReseedingRandomNumberGenerator.h"

namespace qxencrypt
{

void ThreadLocalRandomNumberGenerator::GenerateBlock(CryptoPP::byte* output, size_t size)
{
    ReseedingRandomNumberGenerator::ForCurrentThread().GenerateBlock(output, size);
}

} // namespace qxencrypt

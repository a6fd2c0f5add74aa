/*
 * Fills a temporary seed from the operating system's generator and mixes it into the pool, turning
 * a Crypto++ seeding failure into the project's own exception type.
 */
#include "foundation/ids/QXAutoSeededRandomPool.h"

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include "foundation/text/CException.h"

namespace qxhelper
{

QXAutoSeededRandomPool::QXAutoSeededRandomPool(bool blocking, std::uint32_t seedSize)
{
    // SecByteBlock overwrites the seed with zeros when it is released.
    CryptoPP::SecByteBlock seed(seedSize);
    try
    {
        CryptoPP::OS_GenerateRandomBlock(blocking, seed.data(), seed.size());
    }
    catch (const CryptoPP::OS_RNG_Err& e)
    {
        throw qxstd::CException(std::string("QXAutoSeededRandomPool: seeding from the operating system failed: ") +
                                e.what());
    }
    // Reached only after the seed was filled, since the handler above leaves by throwing.
    IncorporateEntropy(seed.data(), seed.size());
}

} // namespace qxhelper

/*
 * Builds a separate random pool on each call and hands its ownership to the caller.
 */
#include "crypto/AutoSeededPool.h"

#include "foundation/ids/QXAutoSeededRandomPool.h"

namespace qxencrypt
{
namespace Detail
{

std::unique_ptr<CryptoPP::RandomNumberGenerator> NewAutoSeededPool()
{
    return std::make_unique<qxhelper::QXAutoSeededRandomPool>(false, 32);
}

} // namespace Detail
} // namespace qxencrypt

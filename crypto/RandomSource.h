#pragma once

#include "crypto/IRandomSource.h"

namespace qxencrypt
{

// Stateless source: every generator it makes draws from the calling thread's
// reseeding pool, so sources can be created on the spot wherever one is needed.
class RandomSource : public IRandomSource
{
public:
    std::unique_ptr<CryptoPP::RandomNumberGenerator> CreateGenerator() const override;
};

} // namespace qxencrypt

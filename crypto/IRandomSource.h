#pragma once

#include <memory>

#include <cryptopp/cryptlib.h>

namespace qxencrypt
{

// Where the encryption layer gets its random bytes: a factory of generators.
// Ciphers and keys take a source instead of a generator so that each call
// draws from a generator of the calling thread.
class IRandomSource
{
public:
    virtual ~IRandomSource() = default;
    // A new generator, owned by the caller.
    virtual std::unique_ptr<CryptoPP::RandomNumberGenerator> CreateGenerator() const = 0;
};

} // namespace qxencrypt

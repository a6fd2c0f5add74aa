#pragma once

#include <cryptopp/cryptlib.h>

namespace qxencrypt
{

// Generator without state of its own: block generation goes to the calling
// thread's ReseedingRandomNumberGenerator, so one object may be handed to any
// thread. The other generator operations are the library's, built on blocks.
class ThreadLocalRandomNumberGenerator : public CryptoPP::RandomNumberGenerator
{
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override;
    std::string AlgorithmName() const override { return "ThreadLocalRandomNumberGenerator"; }
};

} // namespace qxencrypt

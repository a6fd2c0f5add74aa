#pragma once

#include <cstdint>

#include "crypto/IRandomSource.h"
#include "foundation/text/ByteArrayTuple.h"
#include "foundation/text/CByteArrayWrapper.h"

namespace qxencrypt
{

// Block-cipher mode numbers; callers store and send them, so they never change.
enum BlockCipherMode : std::uint32_t
{
    BlockCipherModeCBC = 1,
    BlockCipherModeCCM = 2,
    BlockCipherModeEAX = 3,
    BlockCipherModeGCM = 4,
};

// Encrypts and decrypts byte arrays with one key. Every ciphertext carries
// the IV, nonce or salt it needs, so the key and the ciphertext suffice to
// decrypt. Ciphers hold nothing but their key and may be shared by threads.
class ICipher
{
public:
    virtual ~ICipher() = default;

    virtual qxhelper::ByteArrayTuple Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                             const IRandomSource& source) const = 0;
    // Shares the input bytes, returns a copy of the result.
    virtual qxhelper::CByteArrayWrapper Encrypt(const qxhelper::CByteArrayWrapper& plaintext,
                                                const IRandomSource& source) const;
    virtual qxhelper::ByteArrayTuple Decrypt(const qxhelper::ByteArrayTuple& ciphertext,
                                             const IRandomSource& source) const = 0;
    virtual qxhelper::CByteArrayWrapper Decrypt(const qxhelper::CByteArrayWrapper& ciphertext,
                                                const IRandomSource& source) const;
};

} // namespace qxencrypt

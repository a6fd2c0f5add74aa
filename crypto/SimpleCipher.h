#pragma once

#include "foundation/text/ByteArrayTuple.h"

namespace qxencrypt
{

// Authenticated encryption with a nonce the caller supplies; the result is
// the ciphertext with its tag appended, without the nonce.
class SimpleCipher
{
public:
    virtual ~SimpleCipher() = default;

    qxhelper::ByteArrayTuple Encrypt(const qxhelper::ByteArrayTuple& plaintext,
                                     const qxhelper::ByteArrayTuple& nonce) const
    {
        return EncryptInternal(plaintext, nonce);
    }
    qxhelper::ByteArrayTuple Decrypt(const qxhelper::ByteArrayTuple& ciphertextWithTag,
                                     const qxhelper::ByteArrayTuple& nonce) const
    {
        return DecryptInternal(ciphertextWithTag, nonce);
    }

protected:
    virtual qxhelper::ByteArrayTuple EncryptInternal(const qxhelper::ByteArrayTuple& plaintext,
                                                     const qxhelper::ByteArrayTuple& nonce) const = 0;
    virtual qxhelper::ByteArrayTuple DecryptInternal(const qxhelper::ByteArrayTuple& ciphertextWithTag,
                                                     const qxhelper::ByteArrayTuple& nonce) const = 0;
};

} // namespace qxencrypt

#pragma once

#include <cryptopp/secblock.h>

#include "crypto/CryptoBytes.h"

namespace qxencrypt
{
namespace Detail
{

// AES-CBC through the library, shared by the key ciphers and the settings
// helpers. Failures of the library (bad key length, bad padding) surface as
// CryptoPP::Exception; callers turn them into their own messages.

// PKCS #7 padded: always 1 to 16 padding bytes.
CryptoPP::SecByteBlock AesCbcEncryptPadded(ByteView key, ByteView iv, ByteView plaintext);
CryptoPP::SecByteBlock AesCbcDecryptPadded(ByteView key, ByteView iv, ByteView ciphertext);

// Whole blocks only, no padding; data.size() must be a multiple of 16.
void AesCbcEncryptInPlace(ByteView key, ByteView iv, std::uint8_t* data, std::size_t size);
void AesCbcDecryptInPlace(ByteView key, ByteView iv, std::uint8_t* data, std::size_t size);

} // namespace Detail
} // namespace qxencrypt

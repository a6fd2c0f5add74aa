#pragma once

#include <cstdint>

#include "foundation/text/ByteArrayTuple.h"

namespace qxencrypt
{

// Byte-array ciphers of the settings files. Both layouts are read and written
// by the device service as well, so they stay as they are.

// Fixed-key form: AES-128-CBC under the configured settings key and IV
// (CryptoConfiguration), input zero-padded to a multiple of 16, no IV or
// length stored. A non-zero variant replaces the key by the variant as u32
// little-endian followed by the first 12 bytes of the settings key.
// Empty input gives an empty result.
qxhelper::ByteArrayTuple EncryptSettingsByteArray(const std::uint8_t* bytes, std::uint64_t length,
                                                  std::uint32_t variant);
// Decrypts all of the input (padding zeros stay). Throws CEncryptionError when
// the length is not a multiple of 16.
qxhelper::ByteArrayTuple DecryptSettingsByteArray(const std::uint8_t* bytes, std::uint64_t length,
                                                  std::uint32_t variant);

// Random-IV form: IV (16) followed by AES-CBC with PKCS #7 padding under the
// given 16, 24 or 32 byte key. Empty input gives an empty result. Failures
// are thrown as CEncryptionError.
qxhelper::ByteArrayTuple EncryptByteArrayWithPadding(const qxhelper::ByteArrayTuple& plaintext,
                                                     const qxhelper::ByteArrayTuple& key);
qxhelper::ByteArrayTuple DecryptByteArrayWithPadding(const qxhelper::ByteArrayTuple& ciphertext,
                                                     const qxhelper::ByteArrayTuple& key);

} // namespace qxencrypt

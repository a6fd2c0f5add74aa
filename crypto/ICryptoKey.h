#pragma once

#include <cstdint>

#include "foundation/text/ByteArrayTuple.h"

namespace qxencrypt
{

// Key type numbers; they travel in key blobs and so never change.
enum KeyType : std::int32_t
{
    KeyTypeRSA = 1,
    KeyTypeAES = 2,
    KeyTypePassword = 3,
    KeyTypeMasterRSA = 5,
    KeyTypeAESOther = 6, // accepted by the AES ciphers; nothing here makes one
    KeyTypeMAC = 7,
};

// Every key of the system. Keys are immutable once made and shared through
// boost::shared_ptr; they leave the process only as key blobs.
class ICryptoKey
{
public:
    virtual ~ICryptoKey() = default;
    virtual std::int32_t GetKeyType() const = 0;
    // The key holds secret or private material.
    virtual bool IsPrivateKey() const = 0;
    // The key encrypts other keys rather than data.
    virtual bool IsWrappingKey() const = 0;
    // Blob of the whole key; empty for keys that never leave the process.
    virtual qxhelper::ByteArrayTuple ExportKey() const = 0;
    // Blob of the public part; empty for symmetric keys.
    virtual qxhelper::ByteArrayTuple ExportPublicKey() const = 0;
};

} // namespace qxencrypt

#pragma once

#include <cstdint>

#include "crypto/ICryptoKey.h"
#include "crypto/StoredDataKey.h"

namespace qxencrypt
{

// Flags and type shared by every key class.
class CryptoKey : public ICryptoKey
{
public:
    std::int32_t GetKeyType() const override { return m_keyType; }
    bool IsPrivateKey() const override { return m_private != 0; }
    bool IsWrappingKey() const override { return m_wrapping != 0; }

protected:
    CryptoKey(std::int32_t keyType, bool wrapping) : m_keyType(keyType), m_wrapping(wrapping ? 1 : 0) {}

    void SetPrivate(bool value) { m_private = value ? 1 : 0; }
    void SetWrapping(bool value) { m_wrapping = value ? 1 : 0; }

    // Reads a blob of this key's type and takes its flags.
    Detail::ByteView ReadBlob(const qxhelper::ByteArrayTuple& blob);
    // A blob with this key's header; publicForm never carries the private flag.
    qxhelper::ByteArrayTuple CreateBlob(std::size_t payloadLength, bool publicForm) const;

private:
    std::uint8_t m_private = 1;
    std::int32_t m_keyType;
    std::uint8_t m_wrapping;
};

} // namespace qxencrypt

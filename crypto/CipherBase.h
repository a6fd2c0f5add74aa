#pragma once

#include <boost/shared_ptr.hpp>

#include "crypto/ICipher.h"
#include "crypto/ICryptoKey.h"

namespace qxencrypt
{

// Keeps the cipher's key alive for as long as the cipher lives.
class CipherBase : public ICipher
{
public:
    const boost::shared_ptr<ICryptoKey>& GetKey() const { return m_key; }

protected:
    explicit CipherBase(const boost::shared_ptr<ICryptoKey>& key) : m_key(key) {}

    // True when the key exists and has one of the two given types.
    bool KeyTypeIs(std::int32_t a, std::int32_t b) const
    {
        return m_key && (m_key->GetKeyType() == a || m_key->GetKeyType() == b);
    }

private:
    boost::shared_ptr<ICryptoKey> m_key;
};

} // namespace qxencrypt

#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "crypto/ICryptoKey.h"

namespace qxencrypt
{

// Makes and imports key objects for the key store.
class StoredDataKeyFactory
{
public:
    // RSA (type 1) and AES (type 2) blobs only; anything else is
    // CryptoException code 3. RSA keys are validated on the way in.
    static boost::shared_ptr<ICryptoKey> ImportKey(const qxhelper::ByteArrayTuple& blob);
    // 0 production, 1 test master key; other indexes are code 9.
    static boost::shared_ptr<ICryptoKey> CreateWellKnownKey(int index);
    static boost::shared_ptr<ICryptoKey> CreateAESKey(bool wrapping);
    static boost::shared_ptr<ICryptoKey> CreateRSAKey(bool wrapping);
    static boost::shared_ptr<ICryptoKey> CreatePasswordKey(const std::wstring& password);
};

} // namespace qxencrypt

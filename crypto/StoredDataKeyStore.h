#pragma once

#include <cstdint>
#include <map>

#include <boost/shared_ptr.hpp>

#include "crypto/ICryptoKey.h"
#include "foundation/locks/Mutex.h"

namespace qxencrypt
{

// Map from key id to key. The mutex covers only map access; keys are
// immutable, so work on a key happens after the lock is released.
class StoredDataKeyStore
{
public:
    // Throws CryptoException code 6 when the id is taken; the key is not stored.
    void Insert(std::int64_t id, const boost::shared_ptr<ICryptoKey>& key);
    // Empty when the id is unknown.
    boost::shared_ptr<ICryptoKey> Find(std::int64_t id) const;
    bool Contains(std::int64_t id) const;
    void Erase(std::int64_t id) noexcept;
    std::size_t Size() const;

private:
    mutable qxhelper::Mutex m_mutex;
    std::map<std::int64_t, boost::shared_ptr<ICryptoKey>> m_keys QX_GUARDED_BY(m_mutex);
};

} // namespace qxencrypt

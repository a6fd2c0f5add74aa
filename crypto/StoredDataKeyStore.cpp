/*
 * Keeps shared keys under 64-bit ids, each method holding the one mutex while it touches the map.
 * Find hands out a share of the key, so a key found before an Erase lives on with its holder.
 */
#include "crypto/StoredDataKeyStore.h"

#include "crypto/CryptoException.h"
#include "foundation/locks/MutexLock.h"

namespace qxencrypt
{

void StoredDataKeyStore::Insert(std::int64_t id, const boost::shared_ptr<ICryptoKey>& key)
{
    qxhelper::MutexLock lock(m_mutex);
    // emplace leaves an existing entry alone, so on a reused id the first key stays in place.
    if (!m_keys.emplace(id, key).second)
        throw CryptoException("StoredDataKeyStore: Reuse of Key ID", CryptoException::WrongKeyOrLibraryFailure);
}

boost::shared_ptr<ICryptoKey> StoredDataKeyStore::Find(std::int64_t id) const
{
    qxhelper::MutexLock lock(m_mutex);
    const auto it = m_keys.find(id);
    return it == m_keys.end() ? boost::shared_ptr<ICryptoKey>() : it->second;
}

bool StoredDataKeyStore::Contains(std::int64_t id) const
{
    qxhelper::MutexLock lock(m_mutex);
    // The answer can be outdated once the lock is released.
    return m_keys.count(id) != 0;
}

void StoredDataKeyStore::Erase(std::int64_t id) noexcept
{
    boost::shared_ptr<ICryptoKey> last;
    qxhelper::MutexLock lock(m_mutex);
    const auto it = m_keys.find(id);
    if (it == m_keys.end())
        return;
    // Declared before the lock, so the key (and the wiping of its material)
    // goes after the mutex is released.
    last.swap(it->second);
    m_keys.erase(it);
}

std::size_t StoredDataKeyStore::Size() const
{
    qxhelper::MutexLock lock(m_mutex);
    return m_keys.size();
}

} // namespace qxencrypt

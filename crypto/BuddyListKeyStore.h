#pragma once

#include <map>

#include "crypto/BuddyDataException.h"
#include "crypto/StoredDataKeyHandle.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxencrypt
{
namespace Detail
{

// One map of the account key ring (group, buddy or master keys) with its own
// mutex, held only for the duration of one map access.
template <typename Id>
class BuddyListKeyStore
{
public:
    // Throws BuddyDataException code 2 when the id is missing.
    StoredDataKeyHandle Get(Id id) const
    {
        qxhelper::MutexLock lock(m_mutex);
        const auto it = m_keys.find(id);
        if (it == m_keys.end())
            throw BuddyDataException("BuddyListKeyStore: key does not exist", BuddyDataException::KeyMissing);
        return it->second;
    }

    bool Has(Id id) const
    {
        qxhelper::MutexLock lock(m_mutex);
        return m_keys.count(id) != 0;
    }

    // Throws BuddyDataException code 1 when the id is taken.
    void Insert(Id id, const StoredDataKeyHandle& handle)
    {
        qxhelper::MutexLock lock(m_mutex);
        if (!m_keys.emplace(id, handle).second)
            throw BuddyDataException("BuddyListKeyStore: Trying to add existing Key", BuddyDataException::KeyExists);
    }

    void Replace(Id id, const StoredDataKeyHandle& handle)
    {
        StoredDataKeyHandle old;
        qxhelper::MutexLock lock(m_mutex);
        auto& slot = m_keys[id];
        // The replaced handle is released after the lock, since releasing the
        // last copy takes the key store's lock.
        old = slot;
        slot = handle;
    }

private:
    mutable qxhelper::Mutex m_mutex;
    std::map<Id, StoredDataKeyHandle> m_keys QX_GUARDED_BY(m_mutex);
};

} // namespace Detail
} // namespace qxencrypt

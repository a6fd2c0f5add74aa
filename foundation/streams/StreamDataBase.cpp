/*
 * Keeps unread bytes as one contiguous block in a growable buffer, starting at the read offset.
 * Adding appends behind the block, reading and skipping move its start forward, and peeking leaves
 * it in place. Offset plus available bytes never exceeds the capacity, which MakeRoom ensures
 * before each append.
 */
#include "foundation/streams/StreamDataBase.h"

#include <cstring>

#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{

StreamDataBase::StreamDataBase() : m_buffer(new std::uint8_t[InitialCapacity]), m_capacity(InitialCapacity) {}

StreamDataBase::~StreamDataBase() = default;

// Prefers the cheapest way to fit n more bytes. With capacity 32768, offset 20000 and 10000
// unread, adding 5000 would end at 35000, so the unread bytes move to the front, where 15000 fit.
void StreamDataBase::MakeRoom(std::size_t n)
{
    const std::size_t needed = m_available + n;
    if (m_capacity >= needed + m_readOffset)
        return;
    if (m_capacity >= needed)
    {
        // Source and target may overlap, which memcpy does not allow.
        std::memmove(m_buffer.get(), m_buffer.get() + m_readOffset, m_available);
        m_readOffset = 0;
        return;
    }
    // Half as much again spares a reallocation on each append: 30000 unread plus 10000 new gives
    // 60000. Members change only after the allocation has succeeded.
    const std::size_t capacity = needed * 3 / 2;
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
    if (m_available != 0)
        std::memcpy(grown.get(), m_buffer.get() + m_readOffset, m_available);
    m_buffer = std::move(grown);
    m_capacity = capacity;
    m_readOffset = 0;
}

void StreamDataBase::AddData(const std::uint8_t* data, std::size_t length, bool /*last*/)
{
    if (data == nullptr || length == 0)
        return;
    MutexLock lock(m_mutex);
    MakeRoom(length);
    std::memcpy(m_buffer.get() + m_readOffset + m_available, data, length);
    m_available += length;
    m_totalAdded += length;
    m_totalStored += length;
}

void StreamDataBase::FinishData()
{
    // Adds nothing here, but the call is virtual, so an override of AddData sees the end mark.
    AddData(nullptr, 0, true);
}

bool StreamDataBase::Read(std::uint8_t* destination, std::size_t length)
{
    MutexLock lock(m_mutex);
    if (length > m_available)
        return false;
    if (length != 0)
        std::memcpy(destination, m_buffer.get() + m_readOffset, length);
    m_readOffset += length;
    m_available -= length;
    m_totalConsumed += length;
    return true;
}

bool StreamDataBase::Skip(std::size_t length)
{
    MutexLock lock(m_mutex);
    // Unlike Read and Peek, a zero length counts as failure.
    if (length == 0 || length > m_available)
        return false;
    m_readOffset += length;
    m_available -= length;
    m_totalConsumed += length;
    return true;
}

bool StreamDataBase::Peek(std::uint8_t* destination, std::size_t length)
{
    MutexLock lock(m_mutex);
    if (length > m_available)
        return false;
    if (length != 0)
        std::memcpy(destination, m_buffer.get() + m_readOffset, length);
    return true;
}

std::size_t StreamDataBase::GetSize()
{
    MutexLock lock(m_mutex);
    return m_available;
}

bool StreamDataBase::IsEmpty()
{
    MutexLock lock(m_mutex);
    return m_available == 0;
}

void StreamDataBase::Clear()
{
    MutexLock lock(m_mutex);
    // The offset may stay, since MakeRoom reclaims that space when needed. Dropped bytes are not
    // counted as consumed, and the totals keep running.
    m_available = 0;
}

std::uint64_t StreamDataBase::GetTotalAdded()
{
    MutexLock lock(m_mutex);
    return m_totalAdded;
}

std::uint64_t StreamDataBase::GetTotalStored()
{
    MutexLock lock(m_mutex);
    return m_totalStored;
}

std::uint64_t StreamDataBase::GetTotalConsumed()
{
    MutexLock lock(m_mutex);
    return m_totalConsumed;
}

void StreamDataBase::ResetCompression()
{
    // IsEmpty and Clear each take the mutex themselves, so it is not held here.
    if (IsEmpty())
        return;
    LogMessage(L"StreamDataBase::ResetCompression(): stream was not empty!", LogLevelWarning);
    Clear();
}

std::int64_t StreamDataBase::QueryState()
{
    MutexLock lock(m_mutex);
    return 0;
}

void StreamDataBase::Notify()
{
    MutexLock lock(m_mutex);
}

bool StreamDataBase::IsReady()
{
    MutexLock lock(m_mutex);
    return true;
}

std::size_t StreamDataBase::GetCapacity()
{
    MutexLock lock(m_mutex);
    return m_capacity;
}

} // namespace qxhelper

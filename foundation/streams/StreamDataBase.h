#pragma once

#include <memory>

#include "foundation/streams/IStreamData.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{

// Thread-safe byte queue that stores bytes unchanged; derived streams (for
// compressed data) override the hooks. Every operation holds the mutex for its
// whole duration, so the receiving and the reading thread never see a
// half-updated queue.
class StreamDataBase : public IStreamData
{
public:
    static constexpr std::size_t InitialCapacity = 32768;

    StreamDataBase();
    StreamDataBase(const StreamDataBase&) = delete;
    StreamDataBase& operator=(const StreamDataBase&) = delete;
    ~StreamDataBase() override;

    void AddData(const std::uint8_t* data, std::size_t length, bool last) override;
    void FinishData() override;
    bool Read(std::uint8_t* destination, std::size_t length) override;
    bool Skip(std::size_t length) override;
    bool Peek(std::uint8_t* destination, std::size_t length) override;
    std::size_t GetSize() override;
    bool IsEmpty() override;
    void Clear() override;
    std::uint64_t GetTotalAdded() override;
    std::uint64_t GetTotalStored() override;
    std::uint64_t GetTotalConsumed() override;
    void ResetCompression() override;
    std::int64_t QueryState() override;
    void Notify() override;
    bool IsReady() override;

    // Size of the storage, for observing growth and compaction.
    std::size_t GetCapacity();

private:
    void MakeRoom(std::size_t n) QX_REQUIRES(m_mutex);

    Mutex m_mutex;
    std::unique_ptr<std::uint8_t[]> m_buffer QX_GUARDED_BY(m_mutex);
    std::size_t m_capacity QX_GUARDED_BY(m_mutex) = 0;
    std::size_t m_available QX_GUARDED_BY(m_mutex) = 0;
    std::size_t m_readOffset QX_GUARDED_BY(m_mutex) = 0;
    std::uint64_t m_totalAdded QX_GUARDED_BY(m_mutex) = 0;
    std::uint64_t m_totalStored QX_GUARDED_BY(m_mutex) = 0;
    std::uint64_t m_totalConsumed QX_GUARDED_BY(m_mutex) = 0;
};

} // namespace qxhelper

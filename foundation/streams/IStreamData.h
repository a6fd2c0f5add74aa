#pragma once

#include <cstddef>
#include <cstdint>

namespace qxhelper
{

// A byte queue between a transport that appends data in arbitrary pieces and a
// reader that takes whole records: read, peek and skip succeed only when that
// many bytes are there.
class IStreamData
{
public:
    virtual ~IStreamData() = default;

    virtual void AddData(const std::uint8_t* data, std::size_t length, bool last) = 0;
    virtual void FinishData() = 0;
    virtual bool Read(std::uint8_t* destination, std::size_t length) = 0;
    virtual bool Skip(std::size_t length) = 0;
    virtual bool Peek(std::uint8_t* destination, std::size_t length) = 0;
    virtual std::size_t GetSize() = 0;
    virtual bool IsEmpty() = 0;
    virtual void Clear() = 0;
    virtual std::uint64_t GetTotalAdded() = 0;
    virtual std::uint64_t GetTotalStored() = 0;
    virtual std::uint64_t GetTotalConsumed() = 0;
    virtual void ResetCompression() = 0;
    virtual std::int64_t QueryState() = 0;
    virtual void Notify() = 0;
    virtual bool IsReady() = 0;
};

} // namespace qxhelper

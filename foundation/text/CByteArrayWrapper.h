#pragma once

#include <cstdint>

#include <boost/shared_array.hpp>

#include "foundation/text/ByteArrayTuple.h"

namespace qxhelper
{

// Owning byte array with value semantics: copies copy the bytes. Only the
// sharing constructors and moves share or hand over an array.
class CByteArrayWrapper
{
public:
    explicit CByteArrayWrapper(std::uint64_t n = 0);
    CByteArrayWrapper(const void* source, std::uint64_t n);
    CByteArrayWrapper(const boost::shared_array<std::uint8_t>& data, std::uint64_t n, bool share);
    CByteArrayWrapper(const ByteArrayTuple& tuple, bool share);
    // Shares when mode is 1, copies otherwise.
    CByteArrayWrapper(const ByteArrayTuple& tuple, int mode);

    CByteArrayWrapper(const CByteArrayWrapper& other);
    CByteArrayWrapper& operator=(const CByteArrayWrapper& other);
    // The source loses its array but keeps its size value.
    CByteArrayWrapper(CByteArrayWrapper&& other) noexcept;
    CByteArrayWrapper& operator=(CByteArrayWrapper&& other) noexcept;
    ~CByteArrayWrapper() = default;

    std::uint64_t GetSize() const { return m_size; }
    boost::shared_array<std::uint8_t>& GetData() { return m_data; }
    const boost::shared_array<std::uint8_t>& GetData() const { return m_data; }
    bool IsEmpty() const { return m_size == 0 || !m_data; }

    ByteArrayTuple ToByteArrayTuple() const;
    CByteArrayWrapper Concat(const CByteArrayWrapper& other) const;

    bool operator==(const CByteArrayWrapper& other) const;
    bool operator!=(const CByteArrayWrapper& other) const { return !(*this == other); }

private:
    std::uint64_t m_size = 0;
    boost::shared_array<std::uint8_t> m_data;
};

} // namespace qxhelper

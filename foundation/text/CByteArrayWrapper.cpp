/*
 * Keeps a byte count beside a shared array; the copying paths go through CopyBytes, which gives
 * the new object an array of its own. Size and array are independent: a null source or a move
 * leaves a null array beside a size that may be non-zero, so the methods test m_data before
 * reading bytes.
 */
#include "foundation/text/CByteArrayWrapper.h"

#include <cstring>
#include <utility>

namespace qxhelper
{
namespace
{
boost::shared_array<std::uint8_t> CopyBytes(const void* source, std::uint64_t n)
{
    if (n == 0 || source == nullptr)
        return boost::shared_array<std::uint8_t>();
    boost::shared_array<std::uint8_t> copy(new std::uint8_t[n]);
    std::memcpy(copy.get(), source, n);
    return copy;
}
} // namespace

// The n bytes are left uninitialised for the caller to fill.
CByteArrayWrapper::CByteArrayWrapper(std::uint64_t n)
    : m_size(n), m_data(n == 0 ? nullptr : new std::uint8_t[n])
{
}

CByteArrayWrapper::CByteArrayWrapper(const void* source, std::uint64_t n)
    : m_size(n), m_data(CopyBytes(source, n))
{
}

CByteArrayWrapper::CByteArrayWrapper(const boost::shared_array<std::uint8_t>& data, std::uint64_t n, bool share)
    : m_size(n), m_data(share ? data : CopyBytes(data.get(), n))
{
}

CByteArrayWrapper::CByteArrayWrapper(const ByteArrayTuple& tuple, bool share)
    : CByteArrayWrapper(std::get<1>(tuple), std::get<0>(tuple), share)
{
}

// An int argument selects this overload, not the bool one: mode 2 copies here, while 2 converted
// to bool would share.
CByteArrayWrapper::CByteArrayWrapper(const ByteArrayTuple& tuple, int mode)
    : CByteArrayWrapper(tuple, mode == 1)
{
}

CByteArrayWrapper::CByteArrayWrapper(const CByteArrayWrapper& other)
    : m_size(other.m_size), m_data(CopyBytes(other.m_data.get(), other.m_size))
{
}

CByteArrayWrapper& CByteArrayWrapper::operator=(const CByteArrayWrapper& other)
{
    if (this != &other)
    {
        // The copy is made before any member changes, so a failed allocation leaves this object as
        // it was.
        m_data = CopyBytes(other.m_data.get(), other.m_size);
        m_size = other.m_size;
    }
    return *this;
}

CByteArrayWrapper::CByteArrayWrapper(CByteArrayWrapper&& other) noexcept
    : m_size(other.m_size), m_data(std::move(other.m_data))
{
    other.m_data.reset();
}

CByteArrayWrapper& CByteArrayWrapper::operator=(CByteArrayWrapper&& other) noexcept
{
    // On self-move the reset below would drop the object's own array.
    if (this != &other)
    {
        m_data = std::move(other.m_data);
        other.m_data.reset();
        m_size = other.m_size;
    }
    return *this;
}

ByteArrayTuple CByteArrayWrapper::ToByteArrayTuple() const
{
    if (!m_data)
        return ByteArrayTuple(m_size, boost::shared_array<std::uint8_t>());
    return CreateByteArrayTupleCopy(m_data.get(), m_size);
}

CByteArrayWrapper CByteArrayWrapper::Concat(const CByteArrayWrapper& other) const
{
    CByteArrayWrapper result(m_size + other.m_size);
    std::uint8_t* out = result.m_data.get();
    // A side without an array contributes no bytes; keep the gap defined.
    if (out != nullptr && (!m_data || !other.m_data))
        std::memset(out, 0, result.m_size);
    // The write position advances only past bytes really copied. Sizes 3 and 2 put the right side
    // at offset 3; if the left has size 3 but no array, the right side lands at offset 0 and the
    // last 3 bytes stay zero.
    if (m_data && m_size != 0)
    {
        std::memcpy(out, m_data.get(), m_size);
        out += m_size;
    }
    if (other.m_data && other.m_size != 0)
        std::memcpy(out, other.m_data.get(), other.m_size);
    return result;
}

bool CByteArrayWrapper::operator==(const CByteArrayWrapper& other) const
{
    // Having an array counts too: equal sizes with only one array present compare unequal.
    if (m_size != other.m_size || static_cast<bool>(m_data) != static_cast<bool>(other.m_data))
        return false;
    if (!m_data || m_size == 0)
        return true;
    return std::memcmp(m_data.get(), other.m_data.get(), m_size) == 0;
}

} // namespace qxhelper

#include "foundation/text/ByteArrayTextConversion.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "foundation/text/TextConversion.h"

namespace qxhelper
{

ByteArrayTuple WStringToByteArrayTuple(const std::wstring& text, bool withTerminator)
{
    const std::u16string units = qxstd::ConvertToUtf16(text);
    const std::uint64_t length = units.size() * 2 + (withTerminator ? 2 : 0);
    ByteArrayTuple result = CreateByteArrayTuple(length);
    std::uint8_t* out = std::get<1>(result).get();
    for (const char16_t unit : units)
    {
        *out++ = static_cast<std::uint8_t>(unit & 0xFF);
        *out++ = static_cast<std::uint8_t>(unit >> 8);
    }
    if (withTerminator)
    {
        *out++ = 0;
        *out++ = 0;
    }
    return result;
}

std::wstring ByteArrayTupleToWString(const ByteArrayTuple& bytes, bool withTerminator)
{
    const std::uint64_t length = std::get<0>(bytes);
    const std::uint8_t* data = std::get<1>(bytes).get();
    if (data == nullptr)
        return std::wstring();
    std::uint64_t count = length / 2;
    if (withTerminator)
    {
        if (count == 0)
            return std::wstring();
        --count;
    }
    return Utf16LeToWString(data, count);
}

namespace
{
inline char16_t UnitAt(const std::uint8_t* data, std::uint64_t i)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The host's own order: the copy becomes one (vector) load of any alignment.
    char16_t unit;
    std::memcpy(&unit, data + 2 * i, 2);
    return unit;
#else
    return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
#endif
}

// The code units at bytes of any alignment as characters, for the string's
// range constructor, which then sizes the text once and fills it in one pass.
class UnitReader
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = wchar_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const wchar_t*;
    using reference = wchar_t;

    explicit UnitReader(const std::uint8_t* at) : m_at(at) {}
    wchar_t operator*() const { return static_cast<wchar_t>(UnitAt(m_at, 0)); }
    wchar_t operator[](difference_type i) const { return static_cast<wchar_t>(UnitAt(m_at + 2 * i, 0)); }
    UnitReader& operator++()
    {
        m_at += 2;
        return *this;
    }
    UnitReader operator++(int)
    {
        UnitReader before = *this;
        m_at += 2;
        return before;
    }
    UnitReader& operator--()
    {
        m_at -= 2;
        return *this;
    }
    UnitReader operator--(int)
    {
        UnitReader before = *this;
        m_at -= 2;
        return before;
    }
    UnitReader& operator+=(difference_type n)
    {
        m_at += 2 * n;
        return *this;
    }
    UnitReader& operator-=(difference_type n)
    {
        m_at -= 2 * n;
        return *this;
    }
    UnitReader operator+(difference_type n) const { return UnitReader(m_at + 2 * n); }
    UnitReader operator-(difference_type n) const { return UnitReader(m_at - 2 * n); }
    difference_type operator-(const UnitReader& other) const { return (m_at - other.m_at) / 2; }
    bool operator==(const UnitReader& other) const { return m_at == other.m_at; }
    bool operator!=(const UnitReader& other) const { return m_at != other.m_at; }
    bool operator<(const UnitReader& other) const { return m_at < other.m_at; }
    bool operator>(const UnitReader& other) const { return m_at > other.m_at; }
    bool operator<=(const UnitReader& other) const { return m_at <= other.m_at; }
    bool operator>=(const UnitReader& other) const { return m_at >= other.m_at; }

private:
    const std::uint8_t* m_at;
};
} // namespace

std::wstring Utf16LeToWString(const std::uint8_t* data, std::uint64_t count)
{
    // Text without surrogates, nearly all the system sends, maps unit for
    // character; only the rest needs the lenient decoder and its rules for
    // broken pairs. The check has no early exit so that it vectorizes, and the
    // text is written once into storage of its exact size.
    char16_t surrogates = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        surrogates |= static_cast<char16_t>((UnitAt(data, i) & 0xF800u) == 0xD800u ? 0xFFFFu : 0u);
    if (!surrogates)
        return std::wstring(UnitReader(data), UnitReader(data + 2 * count));
    std::vector<char16_t> units(count);
    for (std::uint64_t i = 0; i < count; ++i)
        units[i] = UnitAt(data, i);
    return qxstd::Utf16ToWString(units.data(), units.data() + units.size());
}

std::string ByteArrayTupleToString(const ByteArrayTuple& bytes)
{
    const std::uint8_t* data = std::get<1>(bytes).get();
    if (data == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(data), std::get<0>(bytes));
}

ByteArrayTuple StringBytesToByteArrayTuple(const std::string& text)
{
    return CreateByteArrayTupleCopy(text.data(), text.size());
}

} // namespace qxhelper

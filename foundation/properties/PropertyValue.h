#pragma once

// The value of every setting. It lives in the foundation because commands
// carry settings values (BCommand::AddParamAny, BCommand::GetParamAny).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "foundation/text/ByteArrayTuple.h"

// "No value": stored and compared as an integer.
enum EVariantUndefined
{
    VariantUndefined = 0
};

namespace qxhelper
{

// Alternative indices of PropertyValue. Code switches on them: never reorder.
enum PropertyValueIndex
{
    PV_Undefined = 0,
    PV_Int32 = 1,
    PV_String = 2,
    PV_Bool = 3,
    PV_ByteArray = 4,
    PV_Int32Vector = 5,
    PV_StringVector = 6,
    PV_BoolVector = 7,
    PV_Int64 = 8,
    PV_ByteArrayVector = 9,
    PV_Int64Vector = 10,
    PV_Double = 11,
};

using PropertyValueVariant =
    boost::variant<EVariantUndefined, std::int32_t, std::wstring, bool, ByteArrayTuple, std::vector<std::int32_t>,
                   std::vector<std::wstring>, std::vector<bool>, std::int64_t, std::vector<ByteArrayTuple>,
                   std::vector<std::int64_t>, double>;

namespace Detail
{
// Byte arrays compare by content, not by identity of the shared array.
inline bool ByteArraysEqual(const ByteArrayTuple& a, const ByteArrayTuple& b)
{
    const std::uint64_t length = std::get<0>(a);
    if (length != std::get<0>(b))
        return false;
    if (length == 0)
        return true;
    const std::uint8_t* left = std::get<1>(a).get();
    const std::uint8_t* right = std::get<1>(b).get();
    if (left == nullptr || right == nullptr)
        return left == right;
    return std::memcmp(left, right, length) == 0;
}

class PropertyValueEquality : public boost::static_visitor<bool>
{
public:
    template <typename T, typename U>
    bool operator()(const T&, const U&) const
    {
        return false;
    }
    bool operator()(EVariantUndefined, EVariantUndefined) const { return true; }
    // The tolerance is absolute (2^-52), not relative to the magnitude.
    bool operator()(double a, double b) const { return std::fabs(a - b) < 2.220446049250313e-16; }
    bool operator()(const ByteArrayTuple& a, const ByteArrayTuple& b) const { return ByteArraysEqual(a, b); }
    bool operator()(const std::vector<ByteArrayTuple>& a, const std::vector<ByteArrayTuple>& b) const
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!ByteArraysEqual(a[i], b[i]))
                return false;
        return true;
    }
    template <typename T>
    bool operator()(const T& a, const T& b) const
    {
        return a == b;
    }
};
} // namespace Detail

// A setting's value: one of twelve alternatives with a fixed index (which()).
// Typed access is strict: boost::get<T> succeeds only for the alternative held
// and otherwise raises boost::bad_get.
class PropertyValue : public PropertyValueVariant
{
public:
    PropertyValue() : PropertyValueVariant(VariantUndefined) {}
    PropertyValue(EVariantUndefined v) : PropertyValueVariant(v) {}
    PropertyValue(std::int32_t v) : PropertyValueVariant(v) {}
    PropertyValue(const std::wstring& v) : PropertyValueVariant(v) {}
    PropertyValue(std::wstring&& v) : PropertyValueVariant(std::move(v)) {}
    // Without this a string literal would bind to bool.
    PropertyValue(const wchar_t* v) : PropertyValueVariant(std::wstring(v)) {}
    PropertyValue(bool v) : PropertyValueVariant(v) {}
    PropertyValue(const ByteArrayTuple& v) : PropertyValueVariant(v) {}
    PropertyValue(const std::vector<std::int32_t>& v) : PropertyValueVariant(v) {}
    PropertyValue(const std::vector<std::wstring>& v) : PropertyValueVariant(v) {}
    PropertyValue(const std::vector<bool>& v) : PropertyValueVariant(v) {}
    PropertyValue(std::int64_t v) : PropertyValueVariant(v) {}
    // 64-bit literals (5LL) are long long, a type distinct from std::int64_t here.
    PropertyValue(long long v) : PropertyValueVariant(static_cast<std::int64_t>(v)) {}
    PropertyValue(const std::vector<ByteArrayTuple>& v) : PropertyValueVariant(v) {}
    PropertyValue(const std::vector<std::int64_t>& v) : PropertyValueVariant(v) {}
    PropertyValue(double v) : PropertyValueVariant(v) {}

    PropertyValue(const PropertyValue&) = default;
    PropertyValue(PropertyValue&&) = default;
    PropertyValue& operator=(const PropertyValue&) = default;
    PropertyValue& operator=(PropertyValue&&) = default;

    int Index() const { return which(); }

    bool operator==(const PropertyValue& other) const
    {
        return boost::apply_visitor(Detail::PropertyValueEquality(), AsVariant(), other.AsVariant());
    }
    bool operator!=(const PropertyValue& other) const { return !(*this == other); }

    const PropertyValueVariant& AsVariant() const { return *this; }
    PropertyValueVariant& AsVariant() { return *this; }
};

} // namespace qxhelper

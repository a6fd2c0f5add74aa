#pragma once

#include <cstdint>

namespace qxviewlayer
{

// A window of the front end by its 64-bit handle. The console has no
// windows: its views all answer the invalid identifier.
class WindowIdentifier
{
public:
    constexpr WindowIdentifier() = default;
    constexpr explicit WindowIdentifier(std::uint64_t value) : m_value(value) {}

    constexpr std::uint64_t GetValue() const { return m_value; }
    constexpr bool operator==(const WindowIdentifier& other) const { return m_value == other.m_value; }
    constexpr bool operator!=(const WindowIdentifier& other) const { return m_value != other.m_value; }
    constexpr bool operator<(const WindowIdentifier& other) const { return m_value < other.m_value; }

    static constexpr std::uint64_t InvalidValue = ~std::uint64_t(0);

private:
    std::uint64_t m_value = InvalidValue;
};

constexpr WindowIdentifier InvalidWindowIdentifier{WindowIdentifier::InvalidValue};
constexpr WindowIdentifier ZeroWindowIdentifier{0};

} // namespace qxviewlayer

/*
 * Holds a pair of numbers that belong to one online state and compares them as a unit.
 */
#pragma once

#include <cstdint>

namespace qxpartnerlist
{

// The two values the server sends with an online state: tag 40 first, tag
// 113 second.
class PListOnlineStateDetails
{
public:
    // Both values start at 0, so a default object equals one built from (0, 0).
    PListOnlineStateDetails() = default;
    // Both parameters are plain 32-bit numbers, so swapping them still compiles.
    PListOnlineStateDetails(std::uint32_t value40, std::uint32_t value113) : m_value40(value40), m_value113(value113) {}

    std::uint32_t GetValue40() const { return m_value40; }
    std::uint32_t GetValue113() const { return m_value113; }
    void SetValue40(std::uint32_t value) { m_value40 = value; }
    void SetValue113(std::uint32_t value) { m_value113 = value; }

    friend bool operator==(const PListOnlineStateDetails& a, const PListOnlineStateDetails& b)
    {
        // One differing value is enough: (1, 0) and (1, 2) are unequal.
        return a.m_value40 == b.m_value40 && a.m_value113 == b.m_value113;
    }
    friend bool operator!=(const PListOnlineStateDetails& a, const PListOnlineStateDetails& b) { return !(a == b); }

private:
    std::uint32_t m_value40 = 0;
    std::uint32_t m_value113 = 0;
};

} // namespace qxpartnerlist

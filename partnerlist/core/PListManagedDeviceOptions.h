#pragma once

#include <cstdint>

namespace qxpartnerlist
{
namespace Detail
{

// The options word the server keeps for a managed device, with tests of its
// single bits.
class PListManagedDeviceOptions
{
public:
    // Set when the device may be woken from a phone.
    static constexpr unsigned MobileWakeBit = 19;

    PListManagedDeviceOptions() = default;
    explicit PListManagedDeviceOptions(std::uint32_t value) : m_value(value) {}
    PListManagedDeviceOptions(const PListManagedDeviceOptions&) = default;
    PListManagedDeviceOptions& operator=(const PListManagedDeviceOptions&) = default;
    virtual ~PListManagedDeviceOptions() = default;

    std::uint32_t GetValue() const { return m_value; }
    bool IsBitSet(unsigned bit) const { return bit < 32 && ((m_value >> bit) & 1u) != 0; }

private:
    std::uint32_t m_value = 0;
};

} // namespace Detail
} // namespace qxpartnerlist

#include "foundation/version/Flavour.h"

#include <atomic>
#include <limits>

namespace qxversion
{
namespace
{
// Set at start-up, but read from the link's threads while tests set and
// reset it from theirs. No flavour is the lowest value, so it stands for
// "never set".
constexpr std::int32_t Unset = std::numeric_limits<std::int32_t>::min();
std::atomic<std::int32_t> g_flavour{Unset};

// Range tests treat the value as unsigned, so negative flavours fall outside.
bool InMask(std::int32_t f, std::uint32_t highest, std::uint32_t mask)
{
    const auto u = static_cast<std::uint32_t>(f);
    return u <= highest && ((mask >> u) & 1u) != 0;
}
} // namespace

void SetFlavour(std::int32_t value)
{
    if (value == Unset)
        return;
    // 0 only ever takes the place of "never set".
    if (value == 0)
    {
        std::int32_t expected = Unset;
        g_flavour.compare_exchange_strong(expected, 0);
        return;
    }
    g_flavour.store(value);
}

std::int32_t GetFlavour()
{
    const std::int32_t flavour = g_flavour.load();
    return flavour == Unset ? 0 : flavour;
}

bool IsFlavourSet() { return g_flavour.load() != Unset; }

std::wstring GetFlavourCode()
{
    // Only this program's own flavour has a code; the other variants' rows are
    // not needed here and answer empty like every unlisted value.
    switch (GetFlavour())
    {
    case 0:
        return L"Unknown";
    case 29:
        return L"Sandovar";
    default:
        return std::wstring();
    }
}

bool IsFlavour1_5_6_24() { return InMask(GetFlavour(), 24, 0x1000062u); }
bool IsFlavour4_12_27()
{
    const std::int32_t f = GetFlavour();
    return (f & ~8) == 4 || f == 27;
}
bool IsFlavour2_3()
{
    const std::int32_t f = GetFlavour();
    return f == 2 || f == 3;
}
bool IsFlavour10_11_20()
{
    const std::int32_t f = GetFlavour();
    return f == 10 || f == 11 || f == 20;
}
bool IsFlavour28() { return GetFlavour() == 28; }
bool IsFlavour23() { return GetFlavour() == 23; }
bool IsFlavour5() { return GetFlavour() == 5; }
bool IsFlavour1_4_12_24_26_28_29() { return InMask(GetFlavour(), 29, 0x35001012u); }
bool IsFlavour2_3_5_6_10_11()
{
    const std::int32_t f = GetFlavour();
    const std::int32_t cleared = f & ~8;
    return f == 5 || f == 6 || cleared == 2 || cleared == 3;
}
bool IsFlavour16() { return GetFlavour() == 16; }
bool IsFlavour25() { return GetFlavour() == 25; }
bool IsFlavour26() { return GetFlavour() == 26; }
bool IsSandovarFlavour() { return GetFlavour() == 29; }

bool IsFlavourNot2_3_10_11_20_28()
{
    if (IsFlavour10_11_20())
        return false;
    if (IsFlavour2_3())
        return false;
    return !IsFlavour28();
}

bool IsFlavour1_5_6_16_23_24_29()
{
    return IsFlavour1_5_6_24() || IsFlavour23() || IsFlavour16() || IsSandovarFlavour();
}

bool IsFlavourOutside2_3_10_11_20_28()
{
    return IsFlavour1_5_6_16_23_24_29() || IsFlavourNot2_3_10_11_20_28();
}

namespace Detail
{
void ResetFlavour() { g_flavour.store(Unset); }
} // namespace Detail

} // namespace qxversion

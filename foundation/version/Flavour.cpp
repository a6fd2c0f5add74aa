#include "foundation/version/Flavour.h"

#include <atomic>
#include <memory>

namespace qxversion
{
namespace
{
struct QXEditionInternal
{
    std::int32_t flavour;
};

std::shared_ptr<QXEditionInternal> g_edition;

// Range tests treat the value as unsigned, so negative flavours fall outside.
bool InMask(std::int32_t f, std::uint32_t highest, std::uint32_t mask)
{
    const auto u = static_cast<std::uint32_t>(f);
    return u <= highest && ((mask >> u) & 1u) != 0;
}

// Set at start-up, but read from the link's threads while tests set and
// reset it from theirs: every access is an atomic one.
std::shared_ptr<QXEditionInternal> Edition()
{
    return std::atomic_load(&g_edition);
}
} // namespace

void SetFlavour(std::int32_t value)
{
    if (Edition() && value == 0)
        return;
    std::atomic_store(&g_edition, std::make_shared<QXEditionInternal>(QXEditionInternal{value}));
}

std::int32_t GetFlavour()
{
    const auto edition = Edition();
    return edition ? edition->flavour : 0;
}

bool IsFlavourSet()
{
    return static_cast<bool>(Edition());
}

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
void ResetFlavour()
{
    std::atomic_store(&g_edition, std::shared_ptr<QXEditionInternal>());
}
} // namespace Detail

} // namespace qxversion

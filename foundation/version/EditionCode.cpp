#include "foundation/version/EditionCode.h"

#include "foundation/version/Flavour.h"

namespace qxversion
{
namespace
{
// The configuration tool's variant; the only one this build ships.
const char* const OwnCode = "SV";
} // namespace

std::string GetEditionCode()
{
    if (IsFlavourSet() && IsSandovarFlavour())
        return OwnCode;
    return "__";
}

std::string GetOwnEditionCode()
{
    return OwnCode;
}

} // namespace qxversion

#pragma once

#include <string>

namespace qxversion
{

// Two-letter edition codes that name the crash dumps of a product variant.
// "__" when no known variant is set.
std::string GetEditionCode();
// The code of this program's own variant, known before the flavour is set.
std::string GetOwnEditionCode();

} // namespace qxversion

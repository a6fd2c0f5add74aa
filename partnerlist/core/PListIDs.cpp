#include "partnerlist/core/PListIDs.h"

#include <cwchar>

namespace qxpartnerlist
{

PListMarrockID::PListMarrockID(std::uint32_t value) : m_value(value)
{
    // A u32 has at most ten digits; 16 characters leave room to spare.
    wchar_t text[16];
    const int written = std::swprintf(text, sizeof(text) / sizeof(text[0]), L"%u", static_cast<unsigned>(value));
    m_text.assign(text, written > 0 ? static_cast<std::size_t>(written) : 0);
}

} // namespace qxpartnerlist

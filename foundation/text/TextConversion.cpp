#include "foundation/text/TextConversion.h"

#include <boost/locale/encoding_utf.hpp>

namespace qxstd
{

std::string ToUtf8(const std::wstring& text)
{
    return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}

std::wstring FromUtf8(const std::string& text)
{
    return boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::skip);
}

} // namespace qxstd

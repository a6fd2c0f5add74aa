#include "crypto/StrictText.h"

#include <boost/locale/encoding_errors.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <cryptopp/misc.h>

#include "crypto/CryptoException.h"
#include "foundation/text/TextConversion.h"

namespace qxencrypt
{
namespace Detail
{

CryptoPP::SecByteBlock StrictUtf8(std::wstring_view text, const char* where)
{
    namespace conv = boost::locale::conv;
    // An embedded NUL would end the text on its way to a C string: it would
    // not be what the user typed.
    bool failed = text.find(L'\0') != std::wstring_view::npos;
    std::string utf8;
    try
    {
        utf8 = conv::utf_to_utf<char>(text.data(), text.data() + text.size(), conv::stop);
    }
    catch (const conv::conversion_error&)
    {
        failed = true;
    }
    CryptoPP::SecByteBlock result(reinterpret_cast<const CryptoPP::byte*>(utf8.data()), utf8.size());
    if (!utf8.empty())
        CryptoPP::SecureWipeBuffer(&utf8[0], utf8.size());
    if (failed)
        throw CryptoException(std::string(where) + ": text cannot be converted to UTF-8",
                              CryptoException::InvalidArgument);
    return result;
}

std::wstring StrictWide(const std::string& utf8)
{
    return qxstd::TryFromUtf8(utf8, false);
}

} // namespace Detail
} // namespace qxencrypt

#include "crypto/StrictText.h"

#include <cryptopp/misc.h>

#include "crypto/CryptoException.h"
#include "foundation/text/TextConversion.h"

namespace qxencrypt
{
namespace Detail
{

CryptoPP::SecByteBlock StrictUtf8(const std::wstring& text, const char* where)
{
    std::string utf8 = qxstd::TryToUtf8(text, false);
    // The strict conversion also stops at an embedded NUL; either way the
    // text would not be what the user typed.
    const bool failed = utf8.size() == 0 ? !text.empty() : text.find(L'\0') != std::wstring::npos;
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

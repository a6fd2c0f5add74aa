#pragma once

#include <string>
#include <string_view>

#include <cryptopp/secblock.h>

namespace qxencrypt
{
namespace Detail
{

// Strict UTF-8 of text that feeds keys, verifiers and ciphertexts, in a block
// that is wiped when it goes. A non-empty text that fails the conversion
// throws CryptoException code 3 ("<where>: text cannot be converted to
// UTF-8") instead of becoming the empty text.
CryptoPP::SecByteBlock StrictUtf8(std::wstring_view text, const char* where);

// Strict UTF-8 to wide text; invalid input gives the empty text.
std::wstring StrictWide(const std::string& utf8);

} // namespace Detail
} // namespace qxencrypt

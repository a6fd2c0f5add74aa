// Feeds the single sign-on token blob reader: the server hands these blobs
// back to the tool. The first byte picks what the rest is: a blob for the
// reader with a fixed key text (0), a decrypted token record for its last
// step (1), or a token text that must survive encryption and decryption
// unchanged (2).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "QuietLogs.h"
#include "account/sso/SsoTokenEncryption.h"
#include "foundation/text/ByteArrayTuple.h"

using qxguibackend::Detail::SsoTokenEncryption;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qxfuzz::QuietLogs();
    if (size == 0)
        return 0;
    static SsoTokenEncryption encryption;
    const qxhelper::ByteArrayTuple rest = qxhelper::CreateByteArrayTupleCopy(data + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0:
        encryption.DecryptLoginToken(rest, L"fuzz key");
        break;
    case 1:
        SsoTokenEncryption::DecodeTokenData(rest);
        break;
    default:
    {
        // Printable text: an embedded NUL ends a command's text by design.
        std::wstring token;
        for (std::size_t i = 1; i < size; ++i)
            token.push_back(static_cast<wchar_t>(0x20 + data[i] % 0x5f));
        const auto blob = encryption.EncryptLoginToken(token, L"fuzz key");
        const auto back = encryption.DecryptLoginToken(blob, L"fuzz key");
        if (!token.empty() && (!back || *back != token))
            std::abort();
        break;
    }
    }
    return 0;
}

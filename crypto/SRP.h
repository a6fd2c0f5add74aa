#pragma once

#include <string>
#include <string_view>

#include <cryptopp/integer.h>

#include "foundation/system/SecretMemory.h"
#include "foundation/text/ByteArrayTuple.h"

namespace qxencrypt
{

// Client side of the password protocol of the account login and the remote
// device assignment, as the servers speak it: the 2048-bit group of RFC 5054
// (g = 2), SHA-512 as hash, x from the first 20 bytes of
// SHA-512(salt | SHA-512(identity ":" password)), u from the first 4 bytes of
// SHA-512(B as received), S = (B - g^x)^(a + u*x), K = SHA-512(SHA-512(S))[:32];
// no multiplier k and no proof values. The weak points of this variant (no
// proofs, 160-bit x, 32-bit u) are the servers' protocol and stay as they are.
// Integers travel as minimal unsigned big-endian bytes.
class SRP
{
public:
    // a is taken from privateValue (big-endian) when it is not empty, else 0
    // until CreatePublicValue draws one. The password is kept in memory no
    // core file holds (qxhelper::SecretMemory).
    SRP(std::wstring_view password, const qxhelper::ByteArrayTuple& privateValue);
    ~SRP();
    SRP(const SRP&) = delete;
    SRP& operator=(const SRP&) = delete;

    // Draws a new a (2 <= a <= N) and returns A = g^a mod N.
    qxhelper::ByteArrayTuple CreatePublicValue();

    // Writes the 32-byte session key, in memory no core file holds, and
    // returns true; returns false (output untouched) when B is a multiple of
    // N or u comes out 0, either of which would make the key independent of
    // the password.
    bool CreateSessionKey(const qxhelper::ByteArrayTuple& serverPublicValue, const qxhelper::ByteArrayTuple& salt,
                          const std::wstring& identity, qxhelper::ByteArrayTuple& sessionKey) const;

    // x; an empty salt is refused (CryptoException code 8); an identity or
    // password that has no UTF-8 form is refused (code 3).
    static CryptoPP::Integer CreatePasswordValue(const qxhelper::ByteArrayTuple& salt, std::wstring_view identity,
                                                 std::wstring_view password);
    // v = g^x mod N; an empty password is refused (code 12).
    static qxhelper::ByteArrayTuple CreatePasswordVerifier(const qxhelper::ByteArrayTuple& salt,
                                                           const std::wstring& identity, const std::wstring& password);

    // The group, built once.
    static const CryptoPP::Integer& GetModulus();
    static const CryptoPP::Integer& GetGenerator();

private:
    CryptoPP::Integer m_a;
    qxhelper::SecretWString m_password;
};

} // namespace qxencrypt

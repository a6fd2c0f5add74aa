/*
 * Computes the client's side of a password key agreement. CreatePublicValue draws the secret
 * exponent m_a and returns the matching A; CreateSessionKey later combines the same m_a with the
 * server's B, the salt and the stored password. Without a private value from the constructor,
 * CreatePublicValue must therefore run first. CreatePasswordVerifier needs no object and shares
 * the password hash with the session key, so both sides start from the same x.
 */
#include "crypto/SRP.h"

#include <algorithm>
#include <cstring>

#include <cryptopp/misc.h>
#include <cryptopp/sha.h>

#include "crypto/AutoSeededPool.h"
#include "crypto/CryptoBytes.h"
#include "crypto/CryptoException.h"
#include "crypto/StrictText.h"

namespace qxencrypt
{
namespace
{

struct Group
{
    CryptoPP::Integer N;
    CryptoPP::Integer g;
};

const Group& TheGroup()
{
    // RFC 5054, appendix A, the 2048-bit group.
    static const Group group{
        CryptoPP::Integer("0xAC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050A37329CBB4A099ED8193E075"
                          "7767A13DD52312AB4B03310DCD7F48A9DA04FD50E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE829"
                          "18A9962F0B93B855F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773BCA97B43A23FB"
                          "801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748544523B524B0D57D5EA77A2775D2ECFA032CFB"
                          "DBF52FB3786160279004E57AE6AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
                          "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73"),
        CryptoPP::Integer(2)};
    return group;
}

// Leading zero bytes are dropped: 255 becomes one byte, 256 becomes 01 00. Zero still takes one
// byte, so the output is never empty.
CryptoPP::SecByteBlock Encode(const CryptoPP::Integer& value)
{
    CryptoPP::SecByteBlock out(std::max<std::size_t>(1, value.MinEncodedSize(CryptoPP::Integer::UNSIGNED)));
    value.Encode(out.data(), out.size(), CryptoPP::Integer::UNSIGNED);
    return out;
}

CryptoPP::Integer Decode(Detail::ByteView bytes)
{
    if (bytes.empty())
        return CryptoPP::Integer::Zero();
    return CryptoPP::Integer(bytes.data, bytes.size, CryptoPP::Integer::UNSIGNED);
}

} // namespace

const CryptoPP::Integer& SRP::GetModulus()
{
    return TheGroup().N;
}

const CryptoPP::Integer& SRP::GetGenerator()
{
    return TheGroup().g;
}

SRP::SRP(std::wstring_view password, const qxhelper::ByteArrayTuple& privateValue)
    : m_a(Decode(Detail::ByteView(privateValue))), m_password(qxhelper::MakeSecretString(password))
{
}

SRP::~SRP() = default;

// Each call replaces m_a, including one given to the constructor, so the session key fits only the
// A returned last.
qxhelper::ByteArrayTuple SRP::CreatePublicValue()
{
    const Group& group = TheGroup();
    auto rng = Detail::NewAutoSeededPool();
    CryptoPP::Integer A;
    do
    {
        m_a.Randomize(*rng, CryptoPP::Integer(2), group.N);
        A = a_exp_b_mod_c(group.g, m_a, group.N);
    } while (A.IsZero());
    return Detail::ToTuple(Encode(A));
}

CryptoPP::Integer SRP::CreatePasswordValue(const qxhelper::ByteArrayTuple& salt, std::wstring_view identity,
                                           std::wstring_view password)
{
    const Detail::ByteView saltView(salt);
    if (saltView.empty())
        throw CryptoException("SRP::CreatePasswordValue: invalid salt size", CryptoException::SizeLimit);
    const CryptoPP::SecByteBlock id = Detail::StrictUtf8(identity, "SRP::CreatePasswordValue");
    const CryptoPP::SecByteBlock pw = Detail::StrictUtf8(password, "SRP::CreatePasswordValue");

    CryptoPP::SecByteBlock inner(CryptoPP::SHA512::DIGESTSIZE);
    CryptoPP::SHA512 hash;
    hash.Update(id.data(), id.size());
    hash.Update(reinterpret_cast<const CryptoPP::byte*>(":"), 1);
    hash.Update(pw.data(), pw.size());
    // Final also resets the hash object, which is why the outer digest can reuse it.
    hash.Final(inner.data());

    CryptoPP::SecByteBlock outer(CryptoPP::SHA512::DIGESTSIZE);
    hash.Update(saltView.data, saltView.size);
    hash.Update(inner.data(), inner.size());
    hash.Final(outer.data());
    return CryptoPP::Integer(outer.data(), 20, CryptoPP::Integer::UNSIGNED);
}

qxhelper::ByteArrayTuple SRP::CreatePasswordVerifier(const qxhelper::ByteArrayTuple& salt,
                                                     const std::wstring& identity, const std::wstring& password)
{
    if (password.empty())
        throw CryptoException("SRP::CreatePasswordVerifier: SRP with empty password", CryptoException::EmptyPassword);
    const Group& group = TheGroup();
    const CryptoPP::Integer x = CreatePasswordValue(salt, identity, password);
    return Detail::ToTuple(Encode(a_exp_b_mod_c(group.g, x, group.N)));
}

bool SRP::CreateSessionKey(const qxhelper::ByteArrayTuple& serverPublicValue, const qxhelper::ByteArrayTuple& salt,
                           const std::wstring& identity, qxhelper::ByteArrayTuple& sessionKey) const
{
    const Group& group = TheGroup();
    const Detail::ByteView bBytes(serverPublicValue);
    // Reducing first catches 0, N and every other multiple of N in one test. An empty B decodes to
    // 0 and is turned away here too.
    const CryptoPP::Integer B = Decode(bBytes) % group.N;
    if (B.IsZero())
        return false;

    const CryptoPP::Integer x = CreatePasswordValue(salt, identity, m_password);

    CryptoPP::byte bDigest[CryptoPP::SHA512::DIGESTSIZE];
    // Hashes the bytes as they arrived, not Encode(B): a leading zero byte would be lost in
    // re-encoding and give another u than the sender's.
    CryptoPP::SHA512().CalculateDigest(bDigest, bBytes.data, bBytes.size);
    // Read as big-endian, so a digest starting 00 00 01 02 gives u = 258.
    const CryptoPP::Integer u(bDigest, 4, CryptoPP::Integer::UNSIGNED);
    if (u.IsZero())
        return false;

    // The difference can be negative and must be brought into 0 to N-1. With small numbers, N =
    // 23, B = 3 and g^x = 8 give -5, which becomes 18.
    CryptoPP::Integer base = (B - a_exp_b_mod_c(group.g, x, group.N)) % group.N;
    if (base.IsNegative())
        base += group.N;
    // If B = g^x + g^b, the base is g^b and S equals (A * g^(u*x))^b, which the holder of b and
    // the verifier can compute. The exponent must not be reduced modulo N, since exponents do not
    // repeat with that period.
    const CryptoPP::Integer S = a_exp_b_mod_c(base, m_a + u * x, group.N);

    const CryptoPP::SecByteBlock sBytes = Encode(S);
    CryptoPP::SecByteBlock digest(CryptoPP::SHA512::DIGESTSIZE);
    CryptoPP::SHA512().CalculateDigest(digest.data(), sBytes.data(), sBytes.size());
    // Hashing in place works because the input is consumed before the digest is written.
    CryptoPP::SHA512().CalculateDigest(digest.data(), digest.data(), digest.size());
    // The output is first assigned here, after every check and hash, so a false return or an
    // exception from CreatePasswordValue leaves the caller's key alone.
    sessionKey = qxhelper::SecretMemory::CreateTuple(32);
    std::memcpy(std::get<1>(sessionKey).get(), digest.data(), 32);
    return true;
}

} // namespace qxencrypt

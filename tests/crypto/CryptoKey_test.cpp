/*
 * Checks how keys are stored as blobs, which malformed blobs and texts are refused, and what the
 * HMAC class computes. A key is exported to bytes, then imported again or parsed by a Python
 * script, and damaged copies are fed to the constructors to see which check stops them. The blobs
 * start with four 16-bit fields, low byte first: header size 8, payload length, flags and key
 * type. RSA payloads carry a second header of the same shape with the lengths of modulus, public
 * exponent and private exponent. Most refusals are matched by message as well as code, because
 * many share code 3.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <boost/make_shared.hpp>
#include <cryptopp/nbtheory.h>

#include "CryptoTestSupport.h"
#include "TestKeys.h"
#include "crypto/CryptoConfiguration.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/CryptoMAC_HMAC_SHA2_512.h"
#include "crypto/StoredDataKey.h"
#include "crypto/StoredDataMasterKey.h"

using namespace cryptotest;
using namespace qxencrypt;

namespace
{

// Splits the parser's output at white space. An empty field would vanish and shift the later ones,
// so callers check the number of fields before using an index.
std::vector<std::string> KeyFields(const ToolResult& r)
{
    std::istringstream in(AsText(r.output));
    std::vector<std::string> out;
    for (std::string s; in >> s;)
        out.push_back(s);
    return out;
}

// An AES-256 blob is the 8-byte header plus 32 key bytes.
TEST(AesKey, NewKeyBlobHeaders)
{
    for (bool wrapping : {true, false})
    {
        const Bytes blob = ToBytes(NewAesKey(wrapping)->ExportKey());
        ASSERT_EQ(blob.size(), 40u);
        // Reads as size 8, length 0x20 = 32, flags, type 2. Bit 0 of the flags marks a wrapping
        // key, so the two forms differ as 3 and 2.
        EXPECT_EQ(Hex(Bytes(blob.begin(), blob.begin() + 8)), wrapping ? "0800200003000200" : "0800200002000200");
        // A symmetric key has no public half, so the export is an empty tuple, not an error.
        EXPECT_EQ(std::get<0>(NewAesKey(wrapping)->ExportPublicKey()), 0u);
    }
    EXPECT_NE(Hex(NewAesKey()->ExportKey()), Hex(NewAesKey()->ExportKey()));
}

TEST(AesKey, ImportAndRefusals)
{
    // A 24-byte key round-trips with its flags.
    Bytes blob = FromHex("0800180001000200");
    // The header above announces 0x18 = 24 key bytes and flags 1, which is why the key must report
    // wrapping but not private below.
    for (int i = 0; i < 24; ++i)
        blob.push_back(static_cast<std::uint8_t>(i));
    CryptoKeyAES key(Tuple(blob));
    EXPECT_EQ(key.GetKeyBytes().size(), 24u);
    EXPECT_TRUE(key.IsWrappingKey());
    EXPECT_FALSE(key.IsPrivateKey());
    EXPECT_EQ(Hex(key.ExportKey()), Hex(blob));

    // Builds a blob whose header agrees with its content, so a bad n gets past the header check
    // and is caught by the AES length check. The length goes into a single byte, so n must stay
    // below 256.
    auto aesBlob = [](std::size_t n) {
        Bytes b = {8, 0, static_cast<std::uint8_t>(n), 0, 2, 0, 2, 0};
        b.resize(8 + n, 0x33);
        return b;
    };
    Bytes mismatch = aesBlob(16);
    mismatch.push_back(0); // header says 8 + 16, 25 bytes present
    // The first three rows fail on the header. The next three are well formed but carry lengths
    // other than 16, 24 or 32. The last has a valid AES length and an unknown type, 7.
    const struct
    {
        Bytes blob;
        const char* message;
    } cases[] = {
        {Bytes(7, 8), "StoredDataKey::GetKeyType: invalid key (no header)"},
        {Bytes(), "StoredDataKey::GetKeyType: invalid key (no header)"},
        {mismatch, "StoredDataKey::GetKeyType: invalid key (header missmatch)"},
        {aesBlob(20), "CryptoKeyAES: Invalid Keylength for AES Key: 20"},
        {aesBlob(40), "CryptoKeyAES: Invalid Keylength for AES Key: 40"},
        {aesBlob(8), "CryptoKeyAES: Invalid Keylength for AES Key: 8"},
        {FromHex("0800100002000700") + Bytes(16, 0), "StoredDataKey::GetKeyType: invalid keytype"},
    };
    for (const auto& c : cases)
    {
        const auto caught = CatchCrypto([&] { CryptoKeyAES k(Tuple(c.blob)); });
        EXPECT_EQ(caught.first, c.message);
        EXPECT_EQ(caught.second, 3);
    }
    EXPECT_NO_THROW(CryptoKeyAES(Tuple(aesBlob(32))));

    // This constructor takes raw key material without a header, and needs at least 32 bytes of it.
    const auto shortRandom = CatchCrypto([] { CryptoKeyAES k(Tuple(Bytes(31, 1)), false); });
    EXPECT_EQ(shortRandom.first, "CryptoKeyAES: randomData too short for AES Key: 31 (needs at least 32)");
    EXPECT_EQ(shortRandom.second, 3);
    // 34 bytes go in: 32 of 0xaa and 2 of 0xbb. The key is the first 32, and the surplus is
    // dropped.
    CryptoKeyAES fromRandom(Tuple(FromHex(std::string(64, 'a') + "bbbb")), true);
    EXPECT_EQ(Hex(fromRandom.GetKeyBytes().data(), fromRandom.GetKeyBytes().size()), std::string(64, 'a'));
}

// Fields 0 to 3 are the outer header, 4 to 6 the lengths of n, e and d, and 7 to 9 the numbers
// themselves.
TEST(RsaKey, PackedFormReadByAnIndependentParser)
{
    const auto key = SharedRsaKey();
    const Bytes blob = ToBytes(key->ExportKey());
    const auto f = KeyFields(RunPython("crypto_keyblob.py", "parse", blob));
    ASSERT_EQ(f.size(), 10u);
    EXPECT_EQ(f[0], "8");
    // The length field counts what follows the 8-byte outer header, not the whole blob.
    EXPECT_EQ(std::stoul(f[1]) + 8, blob.size());
    EXPECT_EQ(f[2], "3"); // wrapping, private
    EXPECT_EQ(f[3], "1");
    EXPECT_EQ(f[4], "256");
    EXPECT_EQ(f[5], "1");
    EXPECT_EQ(f[8], "17");
    const CryptoPP::Integer n(f[7].c_str()), e(f[8].c_str()), d(f[9].c_str());
    EXPECT_EQ(n.BitCount(), 2048u);
    EXPECT_EQ(n, key->GetPublicKey().GetModulus());
    EXPECT_EQ(d, key->GetPrivateKey().GetPrivateExponent());
    const CryptoPP::Integer m("123456789012345678901234567890");
    // Raising to e and then to d must give m back, which shows that the three parsed numbers
    // belong together. It needs m to be smaller than n.
    EXPECT_EQ(a_exp_b_mod_c(a_exp_b_mod_c(m, e, n), d, n), m);

    const Bytes pub = ToBytes(key->ExportPublicKey());
    const auto p = KeyFields(RunPython("crypto_keyblob.py", "parse", pub));
    ASSERT_EQ(p.size(), 10u);
    EXPECT_EQ(p[2], "1"); // wrapping only: the public form never claims a private part
    // The length of d is 0 here, while the modulus stays the same as in the full blob.
    EXPECT_EQ(p[6], "0");
    EXPECT_EQ(p[7], f[7]);
}

// Export after import has to give identical bytes, since stored blobs are compared and parsed by
// position.
TEST(RsaKey, ImportRoundTripsAndPublicFormStaysPublic)
{
    const auto key = SharedRsaKey();
    CryptoKeyRSA full(key->ExportKey(), RandomSource());
    EXPECT_TRUE(full.IsPrivateKey());
    EXPECT_TRUE(full.IsWrappingKey());
    EXPECT_EQ(Hex(full.ExportKey()), Hex(key->ExportKey()));

    const auto pub = SharedRsaPublicKey();
    EXPECT_FALSE(pub->IsPrivateKey());
    EXPECT_EQ(Hex(pub->ExportPublicKey()), Hex(key->ExportPublicKey()));
    // A public-only key refuses the full export with an exception; it does not quietly hand out
    // the public form.
    EXPECT_EQ(CatchCrypto([&] { pub->ExportKey(); }).second, 3);
}

// Each input breaks one rule and leaves the rest intact where it can, so the message tells which
// check fired.
TEST(RsaKey, UnpackRefusals)
{
    const Bytes pub = ToBytes(SharedRsaKey()->ExportPublicKey());
    const Bytes full = ToBytes(SharedRsaKey()->ExportKey());

    // Puts a correct outer header of type 1 around any payload, so that the inner checks are
    // reached.
    auto withPayload = [](const Bytes& payload, std::uint16_t flags) {
        Bytes b(8 + payload.size());
        const Bytes header = {8, 0, static_cast<std::uint8_t>(payload.size() & 0xff),
                              static_cast<std::uint8_t>(payload.size() >> 8), static_cast<std::uint8_t>(flags), 0, 1, 0};
        std::copy(header.begin(), header.end(), b.begin());
        std::copy(payload.begin(), payload.end(), b.begin() + 8);
        return b;
    };
    Bytes claimsPrivate = pub; // public blob whose inner header names a private exponent
    // Offset 14 is the low byte of the inner length of d: 8 bytes of outer header plus 6. No byte
    // is appended for it, so the sum of lengths no longer fits.
    claimsPrivate[14] = 1;
    Bytes dropped = full; // flags say public, payload carries d
    dropped[4] = 1;
    Bytes badD = full; // d no longer matches n and e
    // d is stored last, so this changes d alone. Lengths and flags still agree, and just the
    // library's key validation can notice.
    badD[badD.size() - 1] ^= 0x02;

    // In the third row the inner header announces 1 + 1 bytes but 3 follow. The last row is a bare
    // header of type 2, which this class does not accept.
    const struct
    {
        Bytes blob;
        std::string prefix;
    } cases[] = {
        {Bytes(), "StoredDataKeyRSA: empty key import"},
        {withPayload(Bytes(7, 8), 1), "UnpackKey: not enought data"},
        {withPayload(FromHex("0800010001000000") + Bytes(3, 1), 1), "UnpackKey: wrong length"},
        {claimsPrivate, "UnpackKey: wrong length"},
        {dropped, "UnpackKey: invalid header"},
        {badD, "Could not load PrivateKey, error: \""},
        {FromHex("0800000000000200"), "StoredDataKey::GetKeyType: invalid keytype"},
    };
    for (const auto& c : cases)
    {
        const auto caught = CatchCrypto([&] { CryptoKeyRSA k(Tuple(c.blob), RandomSource()); });
        EXPECT_EQ(caught.first.rfind(c.prefix, 0), 0u) << caught.first;
        EXPECT_EQ(caught.second, 3) << caught.first;
    }
    // Inner private length set on a public blob (lengths kept consistent).
    Bytes pubWithD = pub;
    // Same change as claimsPrivate, but the missing byte is added and the outer length corrected
    // below. The length checks now pass, and what remains is the contradiction between a length
    // for d and flags without the private bit.
    pubWithD[14] = 1;
    pubWithD.push_back(3);
    // The payload is now 8 + 256 + 1 + 1 = 266 bytes, 0x010a, stored as 0a 01.
    pubWithD[2] = static_cast<std::uint8_t>(pubWithD.size() - 8);
    pubWithD[3] = static_cast<std::uint8_t>((pubWithD.size() - 8) >> 8);
    EXPECT_EQ(CatchCrypto([&] { CryptoKeyRSA k(Tuple(pubWithD), RandomSource()); }).first, "UnpackKey: invalid header");
}

TEST(RsaKey, HostileKeysAreRefusedWithoutHanging)
{
    // A prime "modulus" with matching exponents sends the library's prime
    // recovery into an endless search; it must be refused instead.
    const CryptoPP::Integer p("0xF7E75FDC469067FFDC4E847C51F452DF"); // 128-bit prime
    ASSERT_TRUE(CryptoPP::IsPrime(p));
    const CryptoPP::Integer e(17);
    // For a prime p, raising to e * d gives the input back modulo p, so this d looks right in a
    // plain encrypt and decrypt trial although p has no two factors to recover.
    const CryptoPP::Integer d = e.InverseMod(p - 1);
    Bytes payload = FromHex("08001000010010000000");
    // Cuts the ten bytes back to the 8 of the inner header: size 8, n of 16 bytes, e of 1, d still
    // 0 until it is set below.
    payload.resize(8);
    Bytes n(16), ee(1), dd(16);
    p.Encode(n.data(), 16);
    e.Encode(ee.data(), 1);
    d.Encode(dd.data(), 16);
    payload[6] = 16;
    // The order n, e, d is fixed by the format; Encode pads each number with leading zeros to the
    // length that the header states.
    for (const Bytes* part : {&n, &ee, &dd})
        payload.insert(payload.end(), part->begin(), part->end());
    // 8 + 16 + 1 + 16 = 41 bytes of payload, so one length byte is enough. Flags 3 mark it as
    // private.
    Bytes blob = {8, 0, static_cast<std::uint8_t>(payload.size()), 0, 3, 0, 1, 0};
    blob.insert(blob.end(), payload.begin(), payload.end());
    const auto caught = CatchCrypto([&] { CryptoKeyRSA k(Tuple(blob), RandomSource()); });
    EXPECT_EQ(caught.first.rfind("Could not load PrivateKey", 0), 0u) << caught.first;

    // A modulus beyond any real key is refused before any arithmetic.
    Bytes huge = {8, 0, 0, 0, 1, 0, 1, 0, 8, 0, 0x01, 0x04, 1, 0, 0, 0};
    // The inner header gives 0x0401 = 1025 bytes for n and 1 for e. With both headers that makes
    // 1042 bytes, so the lengths agree and the size of the modulus is the sole objection.
    huge.resize(16 + 1025 + 1, 0xff);
    huge[2] = static_cast<std::uint8_t>((huge.size() - 8) & 0xff);
    huge[3] = static_cast<std::uint8_t>((huge.size() - 8) >> 8);
    // Code 8 sets the size limit apart from the code 3 of the unpacking errors above.
    EXPECT_EQ(CatchCrypto([&] { CryptoKeyRSA k(Tuple(huge), RandomSource()); }).second, 8);
}

// A password key has a type and a secret but exports nothing, so both tuples are empty. Its secret
// is compared with a hash that Python computes from bytes written out by hand.
TEST(PasswordKey, SecretIsSha512OfUtf8AndBadTextIsRefused)
{
    const std::wstring password = L"p\u00e4ssw\u00f6rd \u20ac";
    const CryptoKeyPassword key(password);
    EXPECT_EQ(key.GetKeyType(), 3);
    EXPECT_TRUE(key.IsWrappingKey());
    EXPECT_EQ(std::get<0>(key.ExportKey()), 0u);
    EXPECT_EQ(std::get<0>(key.ExportPublicKey()), 0u);
    // Spelled as bytes so that the expectation does not depend on our own conversion: two bytes
    // for each umlaut and three for the euro sign.
    const std::string utf8 = "p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac";
    EXPECT_EQ(Hex(key.GetSecret().data(), key.GetSecret().size()),
              Trim(AsText(RunPython("crypto_hashes.py", "sha512", ToBytes(utf8)).output)));

    // A lone surrogate, a value just above the last code point 0x10FFFF, and an embedded zero. The
    // explicit length 3 is needed because the string would otherwise end at the zero, and the
    // second value needs a wchar_t of 32 bits.
    for (const std::wstring& bad : {std::wstring(1, wchar_t(0xD800)), std::wstring(L"ok") + wchar_t(0x110000),
                                   std::wstring(L"a\0b", 3)})
    {
        const auto caught = CatchCrypto([&] { CryptoKeyPassword k(bad); });
        EXPECT_EQ(caught.second, 3) << caught.first;
    }
}

// A master key is built from its index and the configured modulus alone. It can wrap but not
// decrypt, and it exports nothing, so it does not end up in a blob.
TEST(MasterKey, PublicWrappingKeyFromConfiguredModulus)
{
    for (int index : {0, 1})
    {
        const StoredDataMasterKey key(index);
        EXPECT_EQ(key.GetKeyType(), 5);
        EXPECT_TRUE(key.IsWrappingKey());
        EXPECT_FALSE(key.IsPrivateKey());
        EXPECT_EQ(key.GetPublicKey().GetPublicExponent(), CryptoPP::Integer(65537));
        EXPECT_EQ(key.GetPublicKey().GetModulus(),
                  CryptoPP::Integer(CryptoConfiguration::GetMasterKeyModulus(index).c_str()));
        EXPECT_EQ(key.GetPublicKey().GetModulus().BitCount(), 1024u);
        EXPECT_EQ(std::get<0>(key.ExportKey()), 0u);
        EXPECT_EQ(std::get<0>(key.ExportPublicKey()), 0u);
    }
    EXPECT_NE(CryptoConfiguration::GetMasterKeyModulus(0), CryptoConfiguration::GetMasterKeyModulus(1));
    // Indexes 0 and 1 exist, so 2 is the first one out of range, and it has a code of its own.
    EXPECT_EQ(CatchCrypto([] { StoredDataMasterKey k(2); }).second, 9);
    // The x makes the text no valid number, so the setter must refuse it.
    EXPECT_EQ(CatchCrypto([] { CryptoConfiguration::SetMasterKeyModulus(0, "12x"); }).second, 3);
}

// Returns the base pointer that the MAC constructor takes. An empty vector arrives as size 0 and
// possibly a null pointer, which the last HMAC case relies on being accepted.
boost::shared_ptr<ICryptoKey> MacKey(const Bytes& k)
{
    return boost::make_shared<CryptoKeyMAC>(k.data(), k.size());
}

std::string Hmac(const Bytes& key, const Bytes& data)
{
    CryptoMAC_HMAC_SHA2_512 mac(MacKey(key));
    // Fed in two halves: Update must accumulate.
    const std::size_t half = data.size() / 2;
    // The first half uses the overload with pointer and length, the next line the one with a
    // tuple, so both are covered. For empty data both halves are empty, and an odd length puts the
    // extra byte in the second.
    mac.Update(data.data(), half);
    mac.Update(Tuple(Bytes(data.begin() + half, data.end())));
    return Hex(mac.Final());
}

TEST(Hmac, MatchesPythonOnRfc4231Inputs)
{
    Bytes key4;
    for (int i = 1; i <= 25; ++i)
        key4.push_back(static_cast<std::uint8_t>(i));
    // The keys of 131 bytes are longer than SHA-512's 128-byte block and so are hashed first; the
    // others are padded with zeros. The last row has neither key nor data.
    const struct
    {
        Bytes key;
        Bytes data;
    } cases[] = {
        {Bytes(20, 0x0b), ToBytes(std::string("Hi There"))},
        {ToBytes(std::string("Jefe")), ToBytes(std::string("what do ya want for nothing?"))},
        {Bytes(20, 0xaa), Bytes(50, 0xdd)},
        {key4, Bytes(50, 0xcd)},
        {Bytes(131, 0xaa), ToBytes(std::string("Test Using Larger Than Block-Size Key - Hash Key First"))},
        {Bytes(131, 0xaa),
         ToBytes(std::string("This is a test using a larger than block-size key and a larger than block-size data. "
                             "The key needs to be hashed before being used by the HMAC algorithm."))},
        {Bytes(), Bytes()},
    };
    std::string batch;
    // Each case becomes one line, and the answers are read in the same order. The empty row is a
    // line with a single space, which the peer must still answer.
    for (const auto& c : cases)
        batch += Hex(c.key) + " " + Hex(c.data) + "\n";
    const ToolResult peer = RunPython("crypto_hashes.py", "hmac512batch", ToBytes(batch));
    ASSERT_EQ(peer.status, 0);
    std::istringstream lines(AsText(peer.output));
    for (const auto& c : cases)
    {
        std::string expected;
        std::getline(lines, expected);
        EXPECT_EQ(Hmac(c.key, c.data), expected) << Hex(c.key);
    }
    // Published answer of the second case, independent of any tool here.
    EXPECT_EQ(Hmac(ToBytes(std::string("Jefe")), ToBytes(std::string("what do ya want for nothing?"))),
              "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
              "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737");
}

// Covers a MAC used past its end, keys of the wrong type, and a MAC key going through its blob.
TEST(Hmac, FinalIsStickyAndKeyTypeIsChecked)
{
    CryptoMAC_HMAC_SHA2_512 mac(MacKey(Bytes(16, 1)));
    mac.Update(Tuple(std::string("abc")));
    const std::string first = Hex(mac.Final());
    mac.Update(Tuple(std::string("more")));
    // After Final the result is fixed: the later Update neither throws nor changes it, and a
    // second Final returns the same value.
    EXPECT_EQ(Hex(mac.Final()), first);
    // 64 bytes of SHA-512 output, two digits each.
    EXPECT_EQ(first.size(), 128u);

    const auto caught = CatchCrypto([] { CryptoMAC_HMAC_SHA2_512 m(NewAesKey()); });
    EXPECT_EQ(caught.first, "CryptoMAC::CryptoMAC: Key is of the wrong type");
    EXPECT_EQ(caught.second, 3);
    // A null key gets the same code as one of the wrong type, so it is caught before it is used.
    EXPECT_EQ(CatchCrypto([] { CryptoMAC_HMAC_SHA2_512 m{boost::shared_ptr<ICryptoKey>()}; }).second, 3);

    // A MAC key survives its blob.
    const Bytes raw = FromHex("00112233445566778899");
    // Ten bytes, a length no AES key has: MAC keys are not tied to those sizes.
    CryptoKeyMAC imported(MacKey(raw)->ExportKey());
    EXPECT_EQ(Hex(imported.GetKeyBytes().data(), imported.GetKeyBytes().size()), Hex(raw));
    EXPECT_FALSE(imported.IsWrappingKey());
    // The AES blob is well formed, so its type field is what gets it refused.
    EXPECT_EQ(CatchCrypto([] { CryptoKeyMAC k(NewAesKey()->ExportKey()); }).first,
              "StoredDataKey::GetKeyType: invalid keytype");
}

// Reads the type from the header without building a key: 2 for AES, 1 for RSA, the public form
// included.
TEST(StoredDataKey, TypeOfBlob)
{
    EXPECT_EQ(StoredDataKey::GetKeyType(NewAesKey()->ExportKey()), 2);
    EXPECT_EQ(StoredDataKey::GetKeyType(SharedRsaKey()->ExportPublicKey()), 1);
    EXPECT_EQ(CatchCrypto([] { StoredDataKey::GetKeyType(Tuple(Bytes(7, 1))); }).first,
              "StoredDataKey::GetKeyType: invalid key (no header)");
    // A tuple that claims bytes but has no array counts as empty.
    const qxhelper::ByteArrayTuple hollow(100, boost::shared_array<std::uint8_t>());
    // Judged by its size of 100 alone, this tuple would pass the header check and lead to a read
    // through a null pointer.
    EXPECT_EQ(CatchCrypto([&] { StoredDataKey::GetKeyType(hollow); }).second, 3);
}

} // namespace

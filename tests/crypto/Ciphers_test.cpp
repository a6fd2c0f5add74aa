/*
 * Checks the byte layout, round trips and refusals of the AES, RSA and password ciphers, and of
 * the factory that picks among them. Plaintext from Pattern goes through Seal into a byte vector,
 * which is cut into header, nonce or IV, and body; the pieces are then handed to openssl or a
 * Python script, so agreement does not rest on our own Decrypt. Open takes sealed bytes back the
 * other way, and CatchCrypto turns a thrown exception into a message and a code to compare. Seal
 * and Open share one random source, while the RSA key pair comes from a shared helper.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <boost/make_shared.hpp>

#include "CryptoTestSupport.h"
#include "TestKeys.h"
#include "crypto/CipherAESCBC.h"
#include "crypto/CipherAESCCM.h"
#include "crypto/CipherAESEAX.h"
#include "crypto/CipherAESGCM.h"
#include "crypto/CipherFactory.h"
#include "crypto/CipherPassword.h"
#include "crypto/CipherRSA.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/StoredDataMasterKey.h"

using namespace cryptotest;
using namespace qxencrypt;

namespace
{

const RandomSource source;

Bytes Seal(const ICipher& cipher, const Bytes& plain)
{
    return ToBytes(cipher.Encrypt(Tuple(plain), source));
}

Bytes Open(const ICipher& cipher, const Bytes& sealed)
{
    return ToBytes(cipher.Decrypt(Tuple(sealed), source));
}

// Gives repeatable plaintext: 7, 38, 69 and so on, wrapping modulo 256, so index 8 gives 255 and
// index 9 gives 30. Since 31 is odd, no value repeats within the first 256 bytes, and a swapped or
// shifted block shows up in a comparison.
Bytes Pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return b;
}

std::string KeyHex(const CryptoKeyAES& key)
{
    return Hex(key.GetKeyBytes().data(), key.GetKeyBytes().size());
}

// CBC output is a 16-byte IV followed by the padded body. The IV is read back from our own output
// and given to openssl with the same key, which makes the otherwise random result reproducible.
TEST(CipherAESCBC, LayoutMatchesOpenssl)
{
    const auto key = NewAesKey();
    const CipherAESCBC cipher(key);
    for (std::size_t n : {1u, 15u, 16u, 17u, 100u})
    {
        const Bytes plain = Pattern(n);
        const Bytes sealed = Seal(cipher, plain);
        // Padding adds 1 to 16 bytes, so a full block grows by another: n = 15 gives 32 bytes in
        // total, n = 16 gives 48 and n = 100 gives 128.
        ASSERT_EQ(sealed.size(), 16 + 16 * (n / 16 + 1)) << n;
        const std::string iv = Hex(Bytes(sealed.begin(), sealed.begin() + 16));
        // With -K and -iv openssl uses the raw key and writes no salt header, so its output lines
        // up with ours from byte 16 on.
        const ToolResult peer = RunTool("openssl enc -aes-256-cbc -K " + KeyHex(*key) + " -iv " + iv, plain);
        EXPECT_EQ(Hex(Bytes(sealed.begin() + 16, sealed.end())), Hex(peer.output)) << n;
        EXPECT_EQ(Hex(Open(cipher, sealed)), Hex(plain));
    }
    // Empty input is a special case in both directions: it yields no IV and no padding block, not
    // the 32 bytes the formula above would give for n = 0.
    EXPECT_TRUE(Seal(cipher, Bytes()).empty());
    EXPECT_TRUE(Open(cipher, Bytes()).empty());
    // Equal plaintext under one key must differ, because each call draws a new IV.
    EXPECT_NE(Hex(Seal(cipher, Pattern(5))), Hex(Seal(cipher, Pattern(5))));

    // The wrapper form gives the same bytes back as a copy.
    const qxhelper::CByteArrayWrapper plain(Pattern(20).data(), 20);
    const qxhelper::CByteArrayWrapper sealed = cipher.Encrypt(plain, source);
    // 16 bytes of IV plus 20 bytes padded to 32.
    EXPECT_EQ(sealed.GetSize(), 48u);
    EXPECT_TRUE(cipher.Decrypt(sealed, source) == plain);
}

TEST(CipherAESCBC, DecryptRefusals)
{
    const CipherAESCBC cipher(NewAesKey());
    // The inputs fix the order of the checks. 16 bytes is an IV with no block behind it; 31 is
    // both too short and uneven, and the length complaint wins; 40 is long enough and so reaches
    // the block size check.
    const struct
    {
        Bytes input;
        std::string message;
    } cases[] = {
        {Bytes(16, 1), "StoredDataCipherAES: Invalid Ciphertext, ciphertext too short"},
        {Bytes(40, 1), "StoredDataCipherAES: Invalid Ciphertext length, not multiple of blocksize : 40"},
        {Bytes(31, 1), "StoredDataCipherAES: Invalid Ciphertext, ciphertext too short"},
    };
    for (const auto& c : cases)
    {
        const auto caught = CatchCrypto([&] { Open(cipher, c.input); });
        EXPECT_EQ(caught.first, c.message);
        EXPECT_EQ(caught.second, 2);
    }
    const Bytes sealed = Seal(CipherAESCBC(NewAesKey()), Pattern(10));
    // CBC has no tag, so a wrong key is noticed by its padding, and random bytes end in valid
    // padding about once in 256 tries. The callback therefore makes a new key on each call and
    // returns the message only for code 2; any other outcome becomes nullopt for the helper to
    // judge.
    ExpectRefusedUnderOtherKeys(
        [&](int) -> std::optional<std::string>
        {
            const auto caught = CatchCrypto([&] { Open(CipherAESCBC(NewAesKey()), sealed); });
            if (caught.second != 2)
                return std::nullopt;
            return caught.first;
        });
}

// One row per authenticated mode, so the tests below run the same steps on each of them.
struct AeadCase
{
    // First word of a batch line, read by the Python peer.
    const char* peerMode;
    std::size_t nonceLength;
    // Compared with GetName and also expected as the prefix of error messages.
    const char* name;
    boost::shared_ptr<CipherSymetricAuthenticatedBase> (*make)(const boost::shared_ptr<ICryptoKey>&);
};

// A constructor has no address, so this wraps it in a function; each instantiation has the same
// signature and fits the make pointer in the table.
template <typename C>
boost::shared_ptr<CipherSymetricAuthenticatedBase> Make(const boost::shared_ptr<ICryptoKey>& key)
{
    return boost::make_shared<C>(key);
}

const AeadCase aeadCases[] = {
    {"gcm", 12, "CipherAESGCM", &Make<CipherAESGCM>},
    {"ccm", 13, "CipherAESCCM", &Make<CipherAESCCM>},
    {"eax", 16, "CipherAESEAX", &Make<CipherAESEAX>},
};

// Works in two passes: the first seals and records what we produced along with a request line for
// the peer, the second compares the peer's answers. The jobs vector and the batch text must grow
// in step, since answers are matched by position alone.
TEST(CipherAuthenticated, OutputEqualsIndependentImplementation)
{
    ASSERT_EQ(RunPython("crypto_aead.py", "selftest").status, 0) << "python EAX disagrees with published vectors";
    // All jobs go to the peer in one run; each line: mode key nonce plaintext.
    struct Job
    {
        std::string expected; // what we produced, without our framing
        std::string label;
    };
    std::vector<Job> jobs;
    std::string batch;
    for (const auto& c : aeadCases)
    {
        const auto key = NewAesKey();
        const auto cipher = c.make(key);
        EXPECT_EQ(cipher->GetName(), c.name);
        EXPECT_EQ(cipher->GetNonceLength(), c.nonceLength);
        for (std::size_t n : {0u, 1u, 16u, 61u})
        {
            const Bytes plain = Pattern(n);
            const Bytes sealed = Seal(*cipher, plain);
            // Length field, nonce, ciphertext as long as the plaintext, then a 16-byte tag: GCM
            // with n = 61 gives 4 + 12 + 61 + 16 = 93. Unlike CBC, an empty plaintext still yields
            // a frame, because the tag has to be there.
            ASSERT_EQ(sealed.size(), 4 + c.nonceLength + n + 16) << c.name << n;
            // The nonce length is stored as four bytes, lowest first, so 12 is 0c 00 00 00.
            EXPECT_EQ(Hex(Bytes(sealed.begin(), sealed.begin() + 4)),
                      Hex(Bytes{static_cast<std::uint8_t>(c.nonceLength), 0, 0, 0}));
            const std::string nonce = Hex(Bytes(sealed.begin() + 4, sealed.begin() + 4 + c.nonceLength));
            batch += std::string(c.peerMode) + " " + KeyHex(*key) + " " + nonce + " " + Hex(plain) + "\n";
            // What remains after framing is ciphertext plus tag, the form the peer's answer must
            // have.
            jobs.push_back({Hex(Bytes(sealed.begin() + 4 + c.nonceLength, sealed.end())),
                            std::string(c.name) + " length " + std::to_string(n)});
            EXPECT_EQ(Hex(Open(*cipher, sealed)), Hex(plain)) << c.name << n;
        }
        // The nonce-supplied form is the same computation without framing.
        const Bytes nonce(c.nonceLength, 0x5a);
        // The qualified name selects the overload that takes a nonce in place of a random source;
        // its result starts directly with ciphertext.
        const Bytes direct = ToBytes(cipher->SimpleCipher::Encrypt(Tuple(Pattern(9)), Tuple(nonce)));
        batch += std::string(c.peerMode) + " " + KeyHex(*key) + " " + Hex(nonce) + " " + Hex(Pattern(9)) + "\n";
        jobs.push_back({Hex(direct), std::string(c.name) + " with given nonce"});
        EXPECT_EQ(Hex(cipher->SimpleCipher::Decrypt(Tuple(direct), Tuple(nonce))), Hex(Pattern(9)));
        // The CCM mode itself permits 7-byte nonces, yet code 3 is expected for all three ciphers:
        // the supplied nonce has to match the cipher's own length, and the refusal differs from
        // the code 6 of a library error.
        EXPECT_EQ(CatchCrypto([&] { cipher->SimpleCipher::Encrypt(Tuple(Pattern(9)), Tuple(Bytes(7, 1))); }).second,
                  3);
    }
    const ToolResult peer = RunPython("crypto_aead.py", "batch", ToBytes(batch));
    ASSERT_EQ(peer.status, 0);
    std::istringstream lines(AsText(peer.output));
    for (const auto& job : jobs)
    {
        // If the peer printed too few lines, this stays empty and the comparison fails, as each
        // expected value holds at least a tag.
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(job.expected, line) << job.label;
    }
}

TEST(CipherAuthenticated, AnyChangedByteFailsVerification)
{
    for (const auto& c : aeadCases)
    {
        const auto cipher = c.make(NewAesKey());
        const Bytes sealed = Seal(*cipher, Pattern(5));
        // Starts after the length field, since changing that would move the nonce boundary and
        // test framing instead. For GCM the loop covers bytes 4 to 36: nonce, 5 bytes of
        // ciphertext and the tag.
        for (std::size_t pos = 4; pos < sealed.size(); ++pos)
        {
            Bytes tampered = sealed;
            tampered[pos] ^= 0x01;
            const auto caught = CatchCrypto([&] { Open(*cipher, tampered); });
            EXPECT_EQ(caught.second, 11) << c.name << " byte " << pos << ": " << caught.first;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; the library's own text after the quote is left open.
            EXPECT_EQ(caught.first.rfind(std::string(c.name) + ": Verification Failed!, error: \"", 0), 0u);
        }
        // Cut short: fewer bytes than a tag after the nonce.
        const Bytes cut(sealed.begin(), sealed.begin() + 4 + c.nonceLength + 10);
        // The nonce is complete here, so the framing check passes and the short tag is reported as
        // failed verification, 11, not as the 2 of a short frame.
        EXPECT_EQ(CatchCrypto([&] { Open(*cipher, cut); }).second, 11) << c.name;
        // Another key of the same kind.
        EXPECT_EQ(CatchCrypto([&] { Open(*c.make(NewAesKey()), sealed); }).second, 11) << c.name;
    }
}

TEST(CipherAuthenticated, FramingRefusals)
{
    const CipherAESGCM gcm(NewAesKey());
    // Declares a 100-byte nonce in a 50-byte input, so the length must be checked against what is
    // present before the nonce is read.
    Bytes declares100 = {100, 0, 0, 0};
    declares100.resize(50, 0);
    // A length of 0xffffffff plus the 4 header bytes would wrap to 3 in 32-bit arithmetic and look
    // as if it fitted.
    Bytes huge = {0xff, 0xff, 0xff, 0xff};
    huge.resize(40, 0);
    const Bytes noNonce = Bytes{0, 0, 0, 0} + Bytes(16, 0);
    for (const Bytes& input : {Bytes(3, 0x0c), Bytes{0x0c, 0, 0, 0}, declares100, huge, noNonce})
    {
        const auto caught = CatchCrypto([&] { Open(gcm, input); });
        // Recognises noNonce by its size, 20. The others have 3, 4, 50 and 40 bytes; a new input
        // of 20 bytes would land in this branch by mistake.
        if (input.size() == noNonce.size())
        {
            // Nonce of 0 bytes: the library refuses it.
            EXPECT_EQ(caught.second, 6) << caught.first;
            continue;
        }
        EXPECT_EQ(caught.first, "CipherAESGCM: Invalid Ciphertext, error: \"Ciphertext too short\"");
        EXPECT_EQ(caught.second, 2);
    }
    // A declared nonce length CCM cannot take fails inside the library.
    const CipherAESCCM ccm(NewAesKey());
    Bytes wrongNonce = {20, 0, 0, 0};
    // 4 + 20 + 16 bytes make the frame complete, so the framing check lets it through and CCM,
    // which takes nonces of 7 to 13 bytes, is the one to object.
    wrongNonce.resize(4 + 20 + 16, 0);
    const auto caught = CatchCrypto([&] { Open(ccm, wrongNonce); });
    EXPECT_EQ(caught.second, 6);
    EXPECT_EQ(caught.first.rfind("CipherAESCCM: Error Decrypting ciphertext, error: \"", 0), 0u) << caught.first;
}

TEST(CipherAuthenticated, CcmMessageLimit)
{
    const CipherAESCCM ccm(NewAesKey());
    // CCM shares 15 bytes between nonce and message length. A 13-byte nonce leaves 2 bytes for the
    // length, hence 65535 as the largest message.
    const Bytes limit(65535, 0x61);
    EXPECT_EQ(Open(ccm, Seal(ccm, limit)).size(), 65535u);
    const auto caught = CatchCrypto([&] { Seal(ccm, Bytes(65536, 0x61)); });
    EXPECT_EQ(caught.second, 6);
    EXPECT_EQ(caught.first.rfind("CipherAESCCM: Error Encrypting plaintext, error: \"", 0), 0u) << caught.first;
}

// OAEP with SHA-1 takes 42 bytes of each 256-byte block, leaving 214 for data. Pattern(215) is the
// smallest input that needs a second chunk, holding one byte.
TEST(CipherRSA, ChunksDecryptWithOpensslPkeyutl)
{
    const auto key = SharedRsaKey();
    const std::string pem = Temp().File("rsa.pem");
    // Has Python turn our private key blob into PEM, which openssl can read; this also puts the
    // blob format to use outside our own parser.
    ASSERT_EQ(RunPython("crypto_keyblob.py", "pem '" + pem + "'", ToBytes(key->ExportKey())).status, 0);

    const CipherRSA cipher(key);
    const Bytes plain = Pattern(215);
    const Bytes sealed = Seal(CipherRSA(SharedRsaPublicKey()), plain);
    ASSERT_EQ(sealed.size(), 512u);
    Bytes joined;
    for (int i = 0; i < 2; ++i)
    {
        // pkeyutl handles one RSA block per call, so the two blocks are decrypted separately and
        // joined in order.
        const ToolResult peer = RunTool("openssl pkeyutl -decrypt -inkey '" + pem +
                                            "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1",
                                        Bytes(sealed.begin() + 256 * i, sealed.begin() + 256 * (i + 1)));
        ASSERT_EQ(peer.status, 0);
        joined.insert(joined.end(), peer.output.begin(), peer.output.end());
    }
    EXPECT_EQ(Hex(joined), Hex(plain));
    EXPECT_EQ(Hex(Open(cipher, sealed)), Hex(plain));

    // And the other way: what openssl encrypts, we decrypt.
    const std::string pub = Temp().File("rsa-pub.pem");
    ASSERT_EQ(RunTool("openssl pkey -in '" + pem + "' -pubout -out '" + pub + "'").status, 0);
    const ToolResult theirs = RunTool("openssl pkeyutl -encrypt -pubin -inkey '" + pub +
                                          "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1",
                                      Pattern(214));
    EXPECT_EQ(Hex(Open(cipher, theirs.output)), Hex(Pattern(214)));
    // Exactly one full chunk must not be followed by an empty second one.
    EXPECT_EQ(Seal(cipher, Pattern(214)).size(), 256u);
    EXPECT_TRUE(Seal(cipher, Bytes()).empty());
}

TEST(CipherRSA, Refusals)
{
    const CipherRSA publicOnly(SharedRsaPublicKey());
    // The key is checked before the input: even empty ciphertext, which needs no RSA operation, is
    // refused with code 3.
    for (const Bytes& input : {Bytes(), Bytes(256, 1)})
    {
        const auto caught = CatchCrypto([&] { Open(publicOnly, input); });
        EXPECT_EQ(caught.first, "StoredDataCipherRSA: key is not decryption key!");
        EXPECT_EQ(caught.second, 3);
    }
    const CipherRSA cipher(SharedRsaKey());
    // Loses its last byte to become 255 bytes, which is not a whole block, while the other input
    // keeps its length and has one bit flipped. Both count as bad ciphertext, code 2.
    Bytes shortLast = Seal(cipher, Pattern(20));
    shortLast.pop_back();
    Bytes badPadding = Seal(cipher, Pattern(20));
    badPadding[100] ^= 1;
    for (const Bytes& input : {shortLast, badPadding})
    {
        const auto caught = CatchCrypto([&] { Open(cipher, input); });
        EXPECT_EQ(caught.second, 2);
        EXPECT_EQ(caught.first.rfind("StoredDataCipherRSA: Invalid Ciphertext, error: \"", 0), 0u) << caught.first;
    }
    // The master keys encrypt (1024 bits: 86-byte chunks) but never decrypt.
    const auto master = boost::make_shared<StoredDataMasterKey>(1);
    const CipherRSA masterCipher(master);
    // 128 - 42 = 86, so 87 bytes need two blocks of 128.
    EXPECT_EQ(Seal(masterCipher, Pattern(87)).size(), 256u);
    EXPECT_EQ(CatchCrypto([&] { Open(masterCipher, Bytes(128, 1)); }).second, 3);
}

// Rebuilds the decryption by hand: the secret and salt go through PBKDF2 in openssl and in Python,
// and the derived key then opens the body with plain AES-128-CBC.
TEST(CipherPassword, HeaderKeyDerivationAndBodyMatchTools)
{
    const std::wstring password = L"Secr\u00e9t-42";
    const auto key = boost::make_shared<CryptoKeyPassword>(password);
    const CipherPassword cipher(key);
    const Bytes plain = Pattern(50);
    const Bytes sealed = Seal(cipher, plain);
    // 8 bytes of header and 16 of salt, then the IV, then 50 bytes padded to 64.
    ASSERT_EQ(sealed.size(), 24 + 16 + 64u);
    // Four 16-bit fields, low byte first: header size 8, iteration count 0x0800 = 2048, key length
    // 16, and another 16 that agrees with the salt that follows.
    EXPECT_EQ(Hex(Bytes(sealed.begin(), sealed.begin() + 8)), "0800000810001000");

    const std::string secret = Hex(key->GetSecret().data(), key->GetSecret().size());
    const std::string salt = Hex(Bytes(sealed.begin() + 8, sealed.begin() + 24));
    const std::string derived = Trim(AsText(
        RunTool("openssl kdf -keylen 16 -kdfopt digest:SHA512 -kdfopt hexpass:" + secret + " -kdfopt hexsalt:" + salt +
                " -kdfopt iter:2048 PBKDF2")
            .output));
    // openssl prints the key in upper case with colons between bytes, so just the hex digits are
    // kept, in lower case, to suit both the comparison and -K.
    std::string derivedHex;
    for (char ch : derived)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            derivedHex.push_back(static_cast<char>(std::tolower(ch)));
    EXPECT_EQ(derivedHex, Trim(AsText(RunPython("crypto_hashes.py", "pbkdf2 " + secret + " " + salt + " 2048 16").output)));

    const std::string iv = Hex(Bytes(sealed.begin() + 24, sealed.begin() + 40));
    const ToolResult body =
        RunTool("openssl enc -d -aes-128-cbc -K " + derivedHex + " -iv " + iv, Bytes(sealed.begin() + 40, sealed.end()));
    ASSERT_EQ(body.status, 0);
    EXPECT_EQ(Hex(body.output), Hex(plain));
    EXPECT_EQ(Hex(Open(cipher, sealed)), Hex(plain));

    // Another password fails, nearly always on the padding.
    const CipherPassword other(boost::make_shared<CryptoKeyPassword>(L"Secret-42"));
    EXPECT_THROW(Open(other, sealed), CryptoException);
}

TEST(CipherPassword, EdgesAndRefusals)
{
    const CipherPassword cipher(boost::make_shared<CryptoKeyPassword>(L"pw"));
    // Empty plaintext still gets header and salt, but no IV or body.
    const Bytes empty = Seal(cipher, Bytes());
    ASSERT_EQ(empty.size(), 24u);
    EXPECT_TRUE(Open(cipher, empty).empty());

    Bytes zeroKeyLength = Seal(cipher, Pattern(3));
    // Low byte of the key length; the high byte is already 0 for a length of 16, so the field now
    // reads 0.
    zeroKeyLength[4] = 0;
    // A key length no AES key has is refused before anything is derived: the
    // largest, at the largest count, would keep a login busy for minutes.
    const auto withKeyLength = [&](std::uint16_t length) {
        Bytes sealed = Seal(cipher, Pattern(3));
        // Sets the iteration count to 1, so an accepted length would cost little time.
        sealed[2] = 1;
        sealed[3] = 0;
        sealed[4] = static_cast<std::uint8_t>(length);
        sealed[5] = static_cast<std::uint8_t>(length >> 8);
        return sealed;
    };
    // Walks the checks in order: less than the 8-byte header, then less than header plus salt (23
    // is one short of 24), then key lengths of 0, 33 (one above the longest AES key) and the
    // field's maximum.
    const struct
    {
        Bytes input;
        const char* message;
    } cases[] = {
        {Bytes(7, 8), "StoredDataCipherPassword::Decrypt: invalid ciphertext"},
        {Bytes(), "StoredDataCipherPassword::Decrypt: invalid ciphertext"},
        {Bytes(empty.begin(), empty.begin() + 23), "StoredDataCipherPassword::Decrypt: invalid ciphertext (too small)"},
        {FromHex("0800000810001000"), "StoredDataCipherPassword::Decrypt: invalid ciphertext (too small)"},
        {zeroKeyLength, "StoredDataKeyPassword:: invalid requested keylength"},
        {withKeyLength(33), "StoredDataKeyPassword:: invalid requested keylength"},
        {withKeyLength(0xffff), "StoredDataKeyPassword:: invalid requested keylength"},
    };
    for (const auto& c : cases)
    {
        const auto caught = CatchCrypto([&] { Open(cipher, c.input); });
        EXPECT_EQ(caught.first, c.message);
        EXPECT_EQ(caught.second, 2);
    }
    // Header fields are read, not assumed: a 1000-iteration writer is understood.
    Bytes sealed = Seal(cipher, Pattern(3));
    // 0x03e8 is 1000. The body was sealed at 2048 iterations, so the key derived at 1000 does not
    // fit; were the field ignored, Open would return the three bytes and nothing would be thrown.
    sealed[2] = 0xe8;
    sealed[3] = 0x03;
    EXPECT_THROW(Open(cipher, sealed), CryptoException);
}

TEST(CipherFactory, PicksByKeyTypeAndMode)
{
    const boost::shared_ptr<ICryptoKey> aes = NewAesKey();
    const boost::shared_ptr<ICryptoKey> rsa = SharedRsaKey();
    const boost::shared_ptr<ICryptoKey> password = boost::make_shared<CryptoKeyPassword>(L"x");
    const Bytes raw(8, 1);
    const boost::shared_ptr<ICryptoKey> mac = boost::make_shared<CryptoKeyMAC>(raw.data(), raw.size());

    // The cast gives null for any other class, so each line proves the concrete type. The mode
    // numbers 1 to 4 matter for AES keys alone.
    EXPECT_TRUE(boost::dynamic_pointer_cast<CipherAESCBC>(CreateCipher(aes, 1)));
    EXPECT_TRUE(boost::dynamic_pointer_cast<CipherAESCCM>(CreateCipher(aes, 2)));
    EXPECT_TRUE(boost::dynamic_pointer_cast<CipherAESEAX>(CreateCipher(aes, 3)));
    EXPECT_TRUE(boost::dynamic_pointer_cast<CipherAESGCM>(CreateCipher(aes, 4)));
    // For RSA and password keys the mode is ignored, even values that are refused for AES, such as
    // 0 and 99.
    for (std::uint32_t mode : {0u, 1u, 4u, 5u, 99u})
    {
        EXPECT_TRUE(boost::dynamic_pointer_cast<CipherRSA>(CreateCipher(rsa, mode)));
        EXPECT_TRUE(boost::dynamic_pointer_cast<CipherPassword>(CreateCipher(password, mode)));
    }
    EXPECT_TRUE(boost::dynamic_pointer_cast<CipherRSA>(CreateCipher(boost::make_shared<StoredDataMasterKey>(0), 2)));

    // The last two rows use mode 1, which is valid for AES, so the key is what gets refused; a
    // null key is reported like an unknown type.
    const struct
    {
        boost::shared_ptr<ICryptoKey> key;
        std::uint32_t mode;
        const char* message;
    } refusals[] = {
        {aes, 5, "CreateCipher: Unknown BlockCipherMode"},
        {aes, 0, "CreateCipher: Unknown BlockCipherMode"},
        {mac, 1, "CreateCipher: Unknown KeyType"},
        {boost::shared_ptr<ICryptoKey>(), 1, "CreateCipher: Unknown KeyType"},
    };
    for (const auto& r : refusals)
    {
        const auto caught = CatchCrypto([&] { CreateCipher(r.key, r.mode); });
        EXPECT_EQ(caught.first, r.message);
        EXPECT_EQ(caught.second, 3);
    }
}

TEST(CipherFactory, ConstructorsRefuseForeignKeys)
{
    const boost::shared_ptr<ICryptoKey> aes = NewAesKey();
    const boost::shared_ptr<ICryptoKey> rsa = SharedRsaPublicKey();
    // The row with a null key uses braces on purpose: with round brackets the line would declare a
    // function and construct nothing, so no exception could come.
    const struct
    {
        std::function<void()> make;
        const char* message;
    } cases[] = {
        {[&] { CipherAESCBC c(rsa); }, "StoredDataCipherAES: Non AES key in AES crypto"},
        {[&] { CipherAESGCM c(rsa); }, "CipherSymetricAuthenticatedBase: Non AES key in AES crypto"},
        {[&] { CipherAESEAX c{boost::shared_ptr<ICryptoKey>()}; }, "CipherSymetricAuthenticatedBase: Non AES key in AES crypto"},
        {[&] { CipherRSA c(aes); }, "StoredDataCipherRSA: Non RSA key in RSA crypto"},
        {[&] { CipherPassword c(aes); }, "StoredDataCipherPassword: Non Password key in Password crypto"},
    };
    for (const auto& c : cases)
    {
        const auto caught = CatchCrypto(c.make);
        EXPECT_EQ(caught.first, c.message);
        // A constructor given the wrong key reports 6, whereas the factory reports 3 for a key
        // type it does not know.
        EXPECT_EQ(caught.second, 6);
    }
}

} // namespace

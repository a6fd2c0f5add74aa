/*
 * Checks the client side of the SRP key exchange against an independent Python implementation run
 * as a separate process. Texts go to it as hex words, and its answers are compared with what the
 * SRP class computes for the same account. Where several answers are needed they come from one
 * batch run, and server values must be computed before the client jobs that use them. The last two
 * tests cover server values and inputs that have to be refused.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CryptoTestSupport.h"
#include "TestKeys.h"
#include "crypto/SRP.h"
#include "tests/support/KernelCore.h"

using namespace cryptotest;
using qxencrypt::SRP;

namespace
{

std::string Utf8Hex(const std::string& utf8)
{
    return Hex(ToBytes(utf8));
}

// Runs the script once and splits its output at white space. A failed run is only recorded by
// EXPECT and its words are still returned, so callers must assert the size before indexing.
std::vector<std::string> Python(const std::string& args)
{
    const ToolResult r = RunPython("crypto_srp.py", args);
    EXPECT_EQ(r.status, 0) << args;
    std::istringstream in(AsText(r.output));
    std::vector<std::string> out;
    for (std::string s; in >> s;)
        out.push_back(s);
    return out;
}

// Several reference computations in one run of the peer; one answer per line.
std::vector<std::vector<std::string>> PythonBatch(const std::vector<std::string>& lines)
{
    std::string input;
    for (const auto& line : lines)
        input += line + "\n";
    const ToolResult r = RunPython("crypto_srp.py", "batch", ToBytes(input));
    EXPECT_EQ(r.status, 0);
    std::istringstream in(AsText(r.output));
    std::vector<std::vector<std::string>> out;
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream words(line);
        out.emplace_back();
        for (std::string w; words >> w;)
            out.back().push_back(w);
    }
    // If the script gave fewer answers than jobs, the rest become empty lists: refs[i] stays in
    // range and the caller's size check fails instead.
    out.resize(lines.size());
    return out;
}

// Big-endian, without leading zeros, and at least one byte long. The modulus fills 256 bytes;
// three times the modulus exceeds 2048 bits and takes 257.
Bytes IntegerBytes(const CryptoPP::Integer& value)
{
    Bytes out(std::max<std::size_t>(1, value.MinEncodedSize()));
    value.Encode(out.data(), out.size());
    return out;
}

// The wide and the UTF-8 form of a text must spell the same characters: SRP gets the first, the
// script the second, and a difference would look like a wrong result.
struct Account
{
    std::wstring identity;
    std::string identityUtf8;
    std::wstring password;
    std::string passwordUtf8;
    Bytes salt;
};

// The second entry covers characters of two and three UTF-8 bytes, the third an empty identity and
// a one-byte salt. Tests pick entries by index, so add new ones at the end.
const Account accounts[] = {
    {L"123456789", "123456789", L"Passw0rd!", "Passw0rd!", FromHex("0102030405060708")},
    {L"4294967295", "4294967295", L"p\u00e4ss \u20ac", "p\xc3\xa4ss \xe2\x82\xac", FromHex("ffeeddccbbaa9988")},
    {L"", "", L"x", "x", FromHex("00")},
};

// Salt, identity and password as a batch line wants them ("-" for empty).
std::string Texts(const Account& acc)
{
    // The dash is needed because the script gets the line as separate words: an empty identity
    // would vanish and the password would move into its place.
    return Hex(acc.salt) + " " + (acc.identityUtf8.empty() ? std::string("-") : Utf8Hex(acc.identityUtf8)) + " " +
           Utf8Hex(acc.passwordUtf8);
}

TEST(SRP, GroupIsTheRfc5054Group)
{
    const auto group = Python("group");
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(SRP::GetModulus(), CryptoPP::Integer(("0x" + group[0]).c_str()));
    EXPECT_EQ(SRP::GetGenerator(), CryptoPP::Integer(("0x" + group[1]).c_str()));
    EXPECT_EQ(SRP::GetModulus().BitCount(), 2048u);
}

TEST(SRP, VerifierMatchesReference)
{
    std::vector<std::string> jobs;
    for (const auto& a : accounts)
        jobs.push_back("verifier " + Texts(a));
    const auto refs = PythonBatch(jobs);
    for (std::size_t i = 0; i < std::size(accounts); ++i)
    {
        const Account& a = accounts[i];
        const Bytes v = ToBytes(SRP::CreatePasswordVerifier(Tuple(a.salt), a.identity, a.password));
        ASSERT_EQ(refs[i].size(), 1u);
        EXPECT_EQ(Hex(v), refs[i][0]);
        EXPECT_EQ(Hex(SRP::CreatePasswordVerifier(Tuple(a.salt), a.identity, a.password)), Hex(v));
    }
    // Every input counts.
    const Account& a = accounts[0];
    const std::string base = Hex(SRP::CreatePasswordVerifier(Tuple(a.salt), a.identity, a.password));
    Bytes salt = a.salt;
    // Flips the lowest bit of the last salt byte, 08 to 09. The two checks after the next one
    // change just the last character of identity and password.
    salt[7] ^= 1;
    EXPECT_NE(Hex(SRP::CreatePasswordVerifier(Tuple(salt), a.identity, a.password)), base);
    EXPECT_NE(Hex(SRP::CreatePasswordVerifier(Tuple(a.salt), L"123456780", a.password)), base);
    EXPECT_NE(Hex(SRP::CreatePasswordVerifier(Tuple(a.salt), a.identity, L"Passw0rd?")), base);
}

// Fixed private values on both sides make the key reproducible. The first batch yields the
// server's public value, the second feeds it to the reference client, whose second answer word is
// the expected key.
TEST(SRP, ClientWithFixedPrivateValueMatchesReference)
{
    const Bytes aPrivate = FromHex("6f3e1b2a99887766554433221100aabbccddeeff00112233445566778899aabb");
    const Bytes bPrivate = FromHex("0badc0ffee");
    std::vector<std::string> serverJobs;
    // The 02 takes the place of the client's public value. In SRP the server's public value does
    // not depend on it, and that is the only answer word used here.
    for (const auto& acc : accounts)
        serverJobs.push_back("server " + Hex(bPrivate) + " 02 " + Texts(acc));
    const auto servers = PythonBatch(serverJobs);
    std::vector<std::string> clientJobs;
    for (std::size_t i = 0; i < std::size(accounts); ++i)
    {
        ASSERT_EQ(servers[i].size(), 2u);
        clientJobs.push_back("client " + Hex(aPrivate) + " " + servers[i][0] + " " + Texts(accounts[i]));
    }
    const auto clients = PythonBatch(clientJobs);
    for (std::size_t i = 0; i < std::size(accounts); ++i)
    {
        const Account& acc = accounts[i];
        ASSERT_EQ(clients[i].size(), 2u);
        SRP srp(acc.password, Tuple(aPrivate));
        qxhelper::ByteArrayTuple key;
        ASSERT_TRUE(srp.CreateSessionKey(Tuple(FromHex(servers[i][0])), Tuple(acc.salt), acc.identity, key));
        EXPECT_EQ(std::get<0>(key), 32u);
        EXPECT_EQ(Hex(key), clients[i][1]);
    }
}

TEST(SRP, ClientAndReferenceServerAgreeOnTheSessionKey)
{
    const Account& acc = accounts[1];
    for (int round = 0; round < 3; ++round)
    {
        SRP srp(acc.password, qxhelper::ByteArrayTuple());
        const Bytes A = ToBytes(srp.CreatePublicValue());
        ASSERT_FALSE(A.empty());
        EXPECT_LE(A.size(), 256u);
        const Bytes bPrivate = ToBytes(qxhelper::CreateByteArrayTupleCopy("\x11\x22\x33\x44\x55\x66\x77\x88", 8));
        const auto server = Python("server " + Hex(bPrivate) + " " + Hex(A) + " " + Hex(acc.salt) + " '" +
                                   Utf8Hex(acc.identityUtf8) + "' " + Utf8Hex(acc.passwordUtf8));
        ASSERT_EQ(server.size(), 2u);
        qxhelper::ByteArrayTuple key;
        ASSERT_TRUE(srp.CreateSessionKey(Tuple(FromHex(server[0])), Tuple(acc.salt), acc.identity, key));
        EXPECT_EQ(Hex(key), server[1]);
        EXPECT_TRUE(testcore::LeftOutOfCores(std::get<1>(key).get())) << testcore::VmFlagsAt(std::get<1>(key).get());
        // A wrong password gives another key.
        SRP wrong(L"p\u00e4ss \u20ad", qxhelper::ByteArrayTuple());
        wrong.CreatePublicValue();
        qxhelper::ByteArrayTuple other;
        // A wrong password does not make the call fail; the difference shows only in the key.
        ASSERT_TRUE(wrong.CreateSessionKey(Tuple(FromHex(server[0])), Tuple(acc.salt), acc.identity, other));
        EXPECT_NE(Hex(other), server[1]);
    }
}

// SRP requires the client to stop when the server value is a multiple of N. No bytes, zero in two
// lengths, N and 3N all count as such, and a refusal must leave the output key as it was.
TEST(SRP, DegenerateServerValues)
{
    const Account& acc = accounts[0];
    SRP srp(acc.password, Tuple(FromHex("1234")));
    const CryptoPP::Integer& N = SRP::GetModulus();
    const qxhelper::ByteArrayTuple untouched = Tuple(std::string("untouched"));
    for (const Bytes& B : {Bytes(), Bytes{0}, Bytes(5, 0), IntegerBytes(N), IntegerBytes(N * 3)})
    {
        qxhelper::ByteArrayTuple key = untouched;
        EXPECT_FALSE(srp.CreateSessionKey(Tuple(B), Tuple(acc.salt), acc.identity, key)) << Hex(B);
        EXPECT_EQ(AsText(ToBytes(key)), "untouched");
    }
    // N + 1 reduces to 1, while u still comes from the bytes of N + 1.
    const Bytes nPlusOne = IntegerBytes(N + 1);
    const auto ref = Python("client 1234 " + Hex(nPlusOne) + " " + Hex(acc.salt) + " '" + Utf8Hex(acc.identityUtf8) + "' " +
                            Utf8Hex(acc.passwordUtf8));
    ASSERT_EQ(ref.size(), 2u);
    qxhelper::ByteArrayTuple key;
    ASSERT_TRUE(srp.CreateSessionKey(Tuple(nPlusOne), Tuple(acc.salt), acc.identity, key));
    EXPECT_EQ(Hex(key), ref[1]);
    qxhelper::ByteArrayTuple reduced;
    // B = 1 leaves the same remainder as N + 1 but has other bytes, so u and the key differ.
    // Reducing B before hashing it would make both keys equal.
    ASSERT_TRUE(srp.CreateSessionKey(Tuple(Bytes{1}), Tuple(acc.salt), acc.identity, reduced));
    EXPECT_NE(Hex(reduced), Hex(key));
}

// Bad text is reported in the name of CreatePasswordValue even when the call began in
// CreatePasswordVerifier, whereas an empty password is caught by CreatePasswordVerifier itself.
// The texts that cannot be converted are lone surrogates (D800, DFFF) and 110000, one past the
// last Unicode code point.
TEST(SRP, Refusals)
{
    const struct
    {
        std::function<void()> call;
        const char* message;
        int code;
    } cases[] = {
        {[] { SRP::CreatePasswordValue(qxhelper::ByteArrayTuple(), L"1", L"pw"); }, "SRP::CreatePasswordValue: invalid salt size", 8},
        {[] { SRP::CreatePasswordVerifier(Tuple(Bytes(8, 1)), L"1", L""); }, "SRP::CreatePasswordVerifier: SRP with empty password", 12},
        {[] { SRP::CreatePasswordVerifier(Tuple(Bytes(8, 1)), L"1", std::wstring(1, wchar_t(0xD800))); },
         "SRP::CreatePasswordValue: text cannot be converted to UTF-8", 3},
        {[] { SRP::CreatePasswordVerifier(Tuple(Bytes(8, 1)), std::wstring(1, wchar_t(0x110000)), L"pw"); },
         "SRP::CreatePasswordValue: text cannot be converted to UTF-8", 3},
        {[] {
             // A server value of 7 is no multiple of N, so it is not refused as degenerate and the
             // password is what fails.
             SRP srp(std::wstring(1, wchar_t(0xDFFF)), Tuple(Bytes{5}));
             qxhelper::ByteArrayTuple key;
             srp.CreateSessionKey(Tuple(Bytes{7}), Tuple(Bytes(8, 1)), L"1", key);
         },
         "SRP::CreatePasswordValue: text cannot be converted to UTF-8", 3},
    };
    for (const auto& c : cases)
    {
        const auto caught = CatchCrypto(c.call);
        EXPECT_EQ(caught.first, c.message);
        EXPECT_EQ(caught.second, c.code);
    }
}

} // namespace

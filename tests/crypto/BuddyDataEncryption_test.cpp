/*
 * Checks the keys of an account from two sides: openssl and Python scripts open what the library
 * sealed, and a second key ring opens what the first one exported. The password opens the account
 * pair, the account key opens group, meeting and wrapped keys, and these open the data, so a test
 * has to import the account key before it uses the others. Buddy and master public keys only wrap
 * keys for someone else. Rings keep their keys in one process-wide store, whose key count shows
 * whether a call or a destroyed ring left any behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include <thread>

#include <atomic>

#include <sstream>

#include "CryptoTestSupport.h"
#include "TestKeys.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/CipherRSA.h"
#include "crypto/CryptoConfiguration.h"
#include "crypto/StoredDataEncryptionLowLevel.h"

using namespace cryptotest;
using namespace qxencrypt;

namespace
{

// The same text in both forms: the wide one goes to the library, the UTF-8 one to the tools. The
// letter outside ASCII is one wide character but two bytes, so a library that hashed another
// encoding would derive a different key.
const std::wstring Password = L"Acc0unt-P\u00e4ss";
const std::string PasswordUtf8 = "Acc0unt-P\xc3\xa4ss";

// Splits at whitespace, so the field numbers used below count the words of a script's output from
// 0.
std::vector<std::string> Fields(const Bytes& text)
{
    std::istringstream in(AsText(text));
    std::vector<std::string> out;
    for (std::string s; in >> s;)
        out.push_back(s);
    return out;
}

// Opens the password cipher with openssl: PBKDF2 from the header, then AES-CBC.
Bytes OpenPasswordCipherWithTools(const std::string& passwordUtf8, const Bytes& sealed)
{
    // The sealed form is 8 header bytes, 16 bytes of salt (8 to 23), 16 bytes of IV (24 to 39) and
    // then the ciphertext. It must hold at least 40 bytes, as the ranges below are taken without a
    // check.
    EXPECT_EQ(Hex(Bytes(sealed.begin(), sealed.begin() + 8)), "0800000810001000");
    // PBKDF2 does not get the password itself but its SHA-512.
    const std::string secret = Trim(AsText(RunPython("crypto_hashes.py", "sha512", ToBytes(passwordUtf8)).output));
    const std::string salt = Hex(Bytes(sealed.begin() + 8, sealed.begin() + 24));
    // The last argument, 16, is the key length in bytes that AES-128 needs.
    const std::string key = Trim(AsText(RunPython("crypto_hashes.py", "pbkdf2 " + secret + " " + salt + " 2048 16").output));
    const std::string iv = Hex(Bytes(sealed.begin() + 24, sealed.begin() + 40));
    const ToolResult r = RunTool("openssl enc -d -aes-128-cbc -K " + key + " -iv " + iv, Bytes(sealed.begin() + 40, sealed.end()));
    EXPECT_EQ(r.status, 0);
    return r.output;
}

// RSA-OAEP-SHA1 decryption of consecutive chunks with openssl.
Bytes OpenRsaWithTools(const std::string& pem, const Bytes& sealed, std::size_t chunk)
{
    Bytes out;
    // The chunk is the RSA key's length in bytes, 256 for 2048 bits and 128 for 1024. The sealed
    // size must be a multiple of it, or the last range would run past the end.
    for (std::size_t i = 0; i < sealed.size(); i += chunk)
    {
        const ToolResult r = RunTool("openssl pkeyutl -decrypt -inkey '" + pem +
                                         "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1",
                                     Bytes(sealed.begin() + i, sealed.begin() + i + chunk));
        EXPECT_EQ(r.status, 0);
        // Each chunk is padded on its own, so the plain parts only need joining in order.
        out.insert(out.end(), r.output.begin(), r.output.end());
    }
    return out;
}

TEST(BuddyDataEncryption, NewAccountKeysOpenWithIndependentTools)
{
    // A test master key whose private half only this test holds.
    const std::string masterPem = Temp().File("master.pem");
    // The script leaves the private key in the PEM file and prints the modulus, which becomes
    // master key 1 for the call below.
    const ToolResult master = RunPython("crypto_keyblob.py", "genmaster '" + masterPem + "'");
    ASSERT_EQ(master.status, 0);
    CryptoConfiguration::SetMasterKeyModulus(1, Trim(AsText(master.output)));

    // Taken before the keys are made: CreateAccountKeys hands everything out through its outputs
    // and must leave no key in the shared store.
    const std::size_t keysBefore = StoredDataEncryptionLowLevel::GetInstance()->GetKeyCount();
    qxhelper::ByteArrayTuple out1, out2, out3, out4, out5;
    BuddyDataEncryption::CreateAccountKeys(Password, 1, out1, out2, out3, out4, out5);
    // The master key setting is shared by the whole process, so it is put back before the first
    // ASSERT that could leave the test early.
    CryptoConfiguration::ResetToDefaults();
    EXPECT_EQ(StoredDataEncryptionLowLevel::GetInstance()->GetKeyCount(), keysBefore);

    // Output 2 is the account pair under the password; its public part is output 1.
    const Bytes accountBlob = OpenPasswordCipherWithTools(PasswordUtf8, ToBytes(out2));
    const auto full = Fields(RunPython("crypto_keyblob.py", "parse", accountBlob).output);
    const auto pub = Fields(RunPython("crypto_keyblob.py", "parse", ToBytes(out1)).output);
    ASSERT_EQ(full.size(), 10u);
    ASSERT_EQ(pub.size(), 10u);
    // Field 2 tells the full pair from the public part, and the equal fields 7 and 8 tie output 1
    // to the pair in output 2.
    EXPECT_EQ(full[2], "3");
    EXPECT_EQ(pub[2], "1");
    EXPECT_EQ(full[7], pub[7]);
    EXPECT_EQ(full[8], pub[8]);
    EXPECT_EQ(pub[6], "0");

    // Outputs 3 and 5 are two different AES data keys under the account key.
    const std::string accountPem = Temp().File("account.pem");
    ASSERT_EQ(RunPython("crypto_keyblob.py", "pem '" + accountPem + "'", accountBlob).status, 0);
    const Bytes k1 = OpenRsaWithTools(accountPem, ToBytes(out3), 256);
    const Bytes k2 = OpenRsaWithTools(accountPem, ToBytes(out5), 256);
    for (const Bytes* k : {&k1, &k2})
    {
        // 8 header bytes and a 32-byte AES-256 key make 40.
        ASSERT_EQ(k->size(), 40u);
        EXPECT_EQ(Hex(Bytes(k->begin(), k->begin() + 8)), "0800200002000200");
    }
    EXPECT_NE(Hex(k1), Hex(k2));

    // Output 4 is the account pair under the master key (1024 bits: 128-byte chunks).
    EXPECT_EQ(Hex(OpenRsaWithTools(masterPem, ToBytes(out4), 128)), Hex(accountBlob));
}

// One set of account keys serves the whole suite, while each test opens it in a ring of its own,
// so group, buddy and meeting keys set in one test do not reach the next. Tests must only read the
// static tuples.
class AccountRing : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qxhelper::ByteArrayTuple out1, out2, out3, out4, out5;
        BuddyDataEncryption::CreateAccountKeys(Password, 1, out1, out2, out3, out4, out5);
        s_public = out1;
        s_accountKey = out2;
        s_groupKey = out3;
    }
    void SetUp() override
    {
        // The ring gets the password first, because ImportAccountKey opens the wrapped pair with
        // it.
        ring.reset(new BuddyDataEncryption(Password));
        ring->ImportAccountKey(s_accountKey);
    }

    static qxhelper::ByteArrayTuple s_public, s_accountKey, s_groupKey;
    std::unique_ptr<BuddyDataEncryption> ring;
};

qxhelper::ByteArrayTuple AccountRing::s_public, AccountRing::s_accountKey, AccountRing::s_groupKey;

TEST_F(AccountRing, AccountKeyRoundTrips)
{
    EXPECT_TRUE(ring->GetAccountKey()->IsPrivateKey());
    EXPECT_EQ(Hex(ring->GetAccountPublicKey()->ExportPublicKey()), Hex(s_public));
    // Asking twice must give the same stored key, not a new entry for each call.
    EXPECT_EQ(ring->GetAccountKeyHandle().GetKeyId(), ring->GetAccountKeyHandle().GetKeyId());

    BuddyDataEncryption again(Password);
    again.ImportAccountKey(ring->ExportAccountKey());
    EXPECT_EQ(Hex(again.GetAccountKey()->ExportKey()), Hex(ring->GetAccountKey()->ExportKey()));

    // Wrapping under another password changes only the wrapping: the ring that knows the new
    // password gets the same pair.
    BuddyDataEncryption newPassword(L"changed password");
    newPassword.ImportAccountKey(ring->ExportAccountKeyWrappedByPassword(L"changed password"));
    EXPECT_EQ(Hex(newPassword.GetAccountKey()->ExportKey()), Hex(ring->GetAccountKey()->ExportKey()));

    BuddyDataEncryption wrong(L"not the password");
    EXPECT_THROW(wrong.ImportAccountKey(s_accountKey), CryptoException);
    // A refused import leaves the ring without an account key.
    EXPECT_FALSE(wrong.GetAccountKey());
}

TEST_F(AccountRing, GroupKeysEncryptTextAndData)
{
    ring->ImportGroupKey(7, s_groupKey);
    EXPECT_TRUE(ring->HasGroupKey(7));
    EXPECT_FALSE(ring->HasGroupKey(8));

    // An empty text is one zero byte: one CBC block after the IV.
    const Bytes sealed = ToBytes(ring->EncryptStringWithGroupKey(7, L""));
    ASSERT_EQ(sealed.size(), 32u);
    // One byte survives the round trip in mode 1. groupBlob holds that byte; the key itself is
    // opened below as keyBlob.
    const Bytes groupBlob = ToBytes(ring->DecryptWithGroupKey(7, ring->EncryptWithGroupKey(7, Tuple(Bytes{1}), 1), 1));
    EXPECT_EQ(groupBlob, Bytes{1});
    const std::string pem = Temp().File("ring-account.pem");
    ASSERT_EQ(RunPython("crypto_keyblob.py", "pem '" + pem + "'", ToBytes(ring->GetAccountKey()->ExportKey())).status, 0);
    // Opens the group key outside the library: the account's private key unwraps it, and the bytes
    // after the 8-byte header are the AES key. The first 16 bytes of the sealed text serve as the
    // IV.
    const Bytes keyBlob = OpenRsaWithTools(pem, ToBytes(s_groupKey), 256);
    const ToolResult plain = RunTool("openssl enc -d -aes-256-cbc -K " + Hex(Bytes(keyBlob.begin() + 8, keyBlob.end())) +
                                         " -iv " + Hex(Bytes(sealed.begin(), sealed.begin() + 16)),
                                     Bytes(sealed.begin() + 16, sealed.end()));
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.output, Bytes(1, 0));
    EXPECT_EQ(ring->DecryptStringWithGroupKey(7, Tuple(sealed)), L"");

    const std::wstring note = L"Server room \u2116 4";
    EXPECT_EQ(ring->DecryptStringWithGroupKey(7, ring->EncryptStringWithGroupKey(7, note)), note);
    // The mode is not taken from the sealed data here: both calls get the same number.
    for (std::uint32_t mode : {1u, 2u, 3u, 4u})
        EXPECT_EQ(AsText(ToBytes(ring->DecryptWithGroupKey(7, ring->EncryptWithGroupKey(7, Tuple(std::string("data")), mode), mode))),
                  "data");

    // A key carried inside group data.
    const auto carried = NewAesKey();
    // The exported key travels as ordinary data, and DecryptKeyWithGroupKey turns the plain bytes
    // back into a key object.
    const auto back = ring->DecryptKeyWithGroupKey(7, ring->EncryptWithGroupKey(7, carried->ExportKey(), 4), 4);
    EXPECT_EQ(Hex(back->ExportKey()), Hex(carried->ExportKey()));
}

TEST_F(AccountRing, CreatingAGroupKeyReplacesTheOldOne)
{
    // Keeps the wrapped first key, since the second CreateGroupKey for ID 3 drops it from the ring
    // and the import below needs it.
    const qxhelper::ByteArrayTuple first = ring->CreateGroupKey(3);
    const qxhelper::ByteArrayTuple sealed = ring->EncryptWithGroupKey(3, Tuple(std::string("before")), 1);
    ring->CreateGroupKey(3);
    // The new key mostly fails on the padding, but a wrong key can pass that check by chance and
    // give garbage. The block then throws by itself, so only a correct "before" fails the
    // expectation.
    EXPECT_THROW(
        {
            const auto plain = ring->DecryptWithGroupKey(3, sealed, 1);
            if (AsText(ToBytes(plain)) != "before")
                throw CryptoException("garbage", 2);
        },
        CryptoException);
    ring->ImportGroupKey(3, first);
    EXPECT_EQ(AsText(ToBytes(ring->DecryptWithGroupKey(3, sealed, 1))), "before");
    // The wrapped form is what ExportGroupKey gives.
    BuddyDataEncryption other(Password);
    other.ImportAccountKey(s_accountKey);
    // The group ID is not bound to the key or the data: what was sealed under ID 3 opens under ID
    // 9.
    other.ImportGroupKey(9, ring->ExportGroupKey(3));
    EXPECT_EQ(AsText(ToBytes(other.DecryptWithGroupKey(9, sealed, 1))), "before");
}

TEST_F(AccountRing, BuddiesAndMasters)
{
    EXPECT_FALSE(ring->HasBuddyKey(42));
    // Turns the exception into its message and code. A call that throws nothing gives an empty
    // message and -1, which cannot equal the expected pair, and an exception of another type
    // passes through and fails the test.
    const auto missing = [&](std::function<void()> f) {
        try
        {
            f();
        }
        catch (const BuddyDataException& e)
        {
            return std::make_pair(std::string(e.what()), e.GetErrorCode());
        }
        return std::make_pair(std::string(), -1);
    };
    // Missing buddy, master and group keys all give this one error. Master index 2 has no key,
    // while 0 and 1 are used at the end of the test.
    const auto expected = std::make_pair(std::string("BuddyListKeyStore: key does not exist"), 2);
    EXPECT_EQ(missing([&] { ring->GetBuddyPublicKey(42); }), expected);
    EXPECT_EQ(missing([&] { ring->ExportAccountKeyForBuddy(42); }), expected);
    EXPECT_EQ(missing([&] { ring->ExportAccountKeyForMaster(2); }), expected);
    EXPECT_EQ(missing([&] { ring->EncryptStringWithGroupKey(5, L"x"); }), expected);
    EXPECT_EQ(missing([&] { ring->ExportGroupKeyForBuddy(5, 42); }), expected);

    // A buddy's key must come as the public part alone; the full pair is refused.
    EXPECT_EQ(CatchCrypto([&] { ring->AddBuddyKey(42, SharedRsaKey()->ExportKey()); }).first,
              "StoredDataEncryptionLowLevel::ImportPublicKey: not a valid key to import!");
    ring->AddBuddyKey(42, SharedRsaKey()->ExportPublicKey());
    EXPECT_TRUE(ring->HasBuddyKey(42));
    EXPECT_EQ(Hex(ring->GetBuddyPublicKey(42)->ExportPublicKey()), Hex(SharedRsaKey()->ExportPublicKey()));

    // Only the buddy's private key opens what is exported for it.
    const CipherRSA buddy(SharedRsaKey());
    const Bytes accountForBuddy = ToBytes(buddy.Decrypt(ring->ExportAccountKeyForBuddy(42), RandomSource()));
    EXPECT_EQ(Hex(accountForBuddy), Hex(ring->GetAccountKey()->ExportKey()));
    ring->CreateGroupKey(5);
    const Bytes groupForBuddy = ToBytes(buddy.Decrypt(ring->ExportGroupKeyForBuddy(5, 42), RandomSource()));
    EXPECT_EQ(groupForBuddy.size(), 40u);

    // Element 0 of the tuple is the size, which must be whole 128-byte blocks of a 1024-bit master
    // key.
    for (std::int32_t index : {0, 1})
        EXPECT_EQ(std::get<0>(ring->ExportAccountKeyForMaster(index)) % 128, 0u);
}

TEST_F(AccountRing, MeetingKeyIsSetOnce)
{
    const qxhelper::ByteArrayTuple wrapped = ring->CreateMeetingKey();
    const qxhelper::ByteArrayTuple sealed = ring->EncryptWithMeetingKey(Tuple(std::string("agenda")));
    EXPECT_EQ(AsText(ToBytes(ring->DecryptWithMeetingKey(sealed))), "agenda");
    // Written out instead of EXPECT_THROW because both the message and the code are checked;
    // ADD_FAILURE reports a call that did not throw.
    try
    {
        ring->CreateMeetingKey();
        ADD_FAILURE() << "second meeting key";
    }
    catch (const BuddyDataException& e)
    {
        EXPECT_STREQ(e.what(), "BuddyDataEncryption::CreateMeetingKey: meeting key already set");
        EXPECT_EQ(e.GetErrorCode(), 1);
    }
    // Importing replaces, and the imported key is the one that was wrapped.
    BuddyDataEncryption other(Password);
    other.ImportAccountKey(s_accountKey);
    other.ImportMeetingKey(wrapped);
    EXPECT_EQ(AsText(ToBytes(other.DecryptWithMeetingKey(sealed))), "agenda");
    other.ImportMeetingKey(ring->CreateWrappedKey());
    // Under another key it does not open: mostly a refused padding, but
    // about one wrong key in 256 passes that check and gives garbage.
    try
    {
        EXPECT_NE(AsText(ToBytes(other.DecryptWithMeetingKey(sealed))), "agenda");
    }
    catch (const CryptoException&)
    {
    }

    // Callers at once: one sets it and the others hear that it is set, so
    // the one wrapped key handed out is the key in use.
    for (int round = 0; round < 20; ++round)
    {
        // Each round needs a new ring, as a ring creates its meeting key only once.
        BuddyDataEncryption racing(Password);
        racing.ImportAccountKey(s_accountKey);
        constexpr int kCallers = 4;
        std::atomic<int> ready{0};
        std::atomic<int> created{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back(
                [&]
                {
                    ++ready;
                    // Holds every thread until all four have started, so that their calls overlap
                    // as far as possible.
                    while (ready.load() < kCallers)
                        std::this_thread::yield();
                    // Only BuddyDataException counts as refused. Any other exception would leave
                    // the thread function and end the whole test process.
                    try
                    {
                        racing.CreateMeetingKey();
                        ++created;
                    }
                    catch (const BuddyDataException&)
                    {
                        ++refused;
                    }
                });
        // The threads use the ring and the counters by reference, so they must end before the
        // round does and before the counts are read.
        for (auto& caller : callers)
            caller.join();
        ASSERT_EQ(created.load(), 1) << "round " << round;
        EXPECT_EQ(refused.load(), kCallers - 1);
    }
}

TEST_F(AccountRing, WrappedKeysForCallers)
{
    StoredDataKeyHandle handle;
    // The handle receives the new key itself, and the return value is the same key wrapped under
    // the account key, so unwrapping it must give equal bytes.
    const qxhelper::ByteArrayTuple wrapped = ring->CreateWrappedKey(handle);
    ASSERT_TRUE(handle.HasKey());
    const StoredDataKeyHandle unwrapped = StoredDataKeyHandle::ImportKey(ring->GetAccountKeyHandle(), wrapped, 1);
    EXPECT_EQ(Hex(unwrapped.GetKey()->ExportKey()), Hex(handle.GetKey()->ExportKey()));
    // The 40-byte key form fits one RSA block of 256 bytes.
    EXPECT_EQ(std::get<0>(ring->CreateWrappedKey()), 256u);
}

TEST(BuddyDataEncryption, AccountKeyIsNeededFirst)
{
    const std::size_t keysBefore = StoredDataEncryptionLowLevel::GetInstance()->GetKeyCount();
    {
        BuddyDataEncryption ring(L"pw");
        // A new ring adds three keys to the store before any account key is there. The inner scope
        // destroys it, so the count after the scope shows that all three are released.
        EXPECT_EQ(StoredDataEncryptionLowLevel::GetInstance()->GetKeyCount(), keysBefore + 3);
        EXPECT_FALSE(ring.GetAccountKey());
        EXPECT_FALSE(ring.GetAccountKeyHandle().HasKey());
        // The made-up inputs are never opened: the missing key has to be reported before their
        // content matters.
        const std::function<void()> calls[] = {
            [&] { ring.ExportAccountKey(); },
            [&] { ring.CreateGroupKey(1); },
            [&] { ring.CreateWrappedKey(); },
            [&] { ring.CreateMeetingKey(); },
            [&] { ring.GetAccountPublicKey(); },
            [&] { ring.ExportAccountKeyForMaster(0); },
            [&] { ring.ImportGroupKey(1, Tuple(Bytes(256, 1))); },
            [&] { ring.EncryptWithMeetingKey(Tuple(Bytes(3, 1))); },
        };
        for (const auto& call : calls)
        {
            const auto caught = CatchCrypto(call);
            EXPECT_EQ(caught.first, "StoredDataKeyHandle: no key set");
            EXPECT_EQ(caught.second, 3);
        }
        // The failed create and import for ID 1 must leave no entry behind.
        EXPECT_FALSE(ring.HasGroupKey(1));
    }
    EXPECT_EQ(StoredDataEncryptionLowLevel::GetInstance()->GetKeyCount(), keysBefore);
    // 0xD800 is half of a surrogate pair and no character alone, so the password has no valid
    // UTF-8 form and the constructor throws with code 3.
    EXPECT_EQ(CatchCrypto([] { BuddyDataEncryption ring(std::wstring(1, wchar_t(0xD800))); }).second, 3);
}

} // namespace

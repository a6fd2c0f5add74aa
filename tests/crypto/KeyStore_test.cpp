/*
 * Exercises the key store behind StoredDataKeyHandle: how long a key lives, which jobs each kind
 * of key may do, and how keys are wrapped, exported and brought back. A handle refers by id to a
 * key in a store shared by the process, and copies of a handle share that key. Wrapped keys travel
 * as byte tuples from ExportSecretKey to ImportKey, which puts a new key into the store. Results
 * are checked by comparing exported blobs, by decrypting with the other copy and, for RSA, by
 * letting the openssl program unwrap the key.
 */
#include <gtest/gtest.h>

#include <thread>

#include "CryptoTestSupport.h"
#include "TestKeys.h"
#include "crypto/CipherFactory.h"
#include "crypto/StoredDataEncryptionLowLevel.h"
#include "crypto/StoredDataKeyFactory.h"
#include "crypto/StoredDataKeyHandle.h"

using namespace cryptotest;
using namespace qxencrypt;

namespace
{

TEST(KeyStore, LastHandleRemovesTheKey)
{
    auto store = StoredDataEncryptionLowLevel::GetInstance();
    // Other tests in this program use the same store, so the count is measured against what is
    // found here, not against zero.
    const std::size_t before = store->GetKeyCount();
    std::int64_t id = 0;
    {
        StoredDataKeyHandle a = StoredDataKeyHandle::CreateKey(false, true);
        id = a.GetKeyId();
        // Copying a handle adds a reference, not a key: the count stays one above the start for
        // both handles, and the key survives the reset of a because b still holds it.
        StoredDataKeyHandle b = a;
        a = StoredDataKeyHandle();
        EXPECT_FALSE(a.HasKey());
        EXPECT_TRUE(b.HasKey());
        EXPECT_TRUE(store->HasKey(id));
        EXPECT_EQ(store->GetKeyCount(), before + 1);
    }
    // Leaving the scope destroyed b, the last holder. The bare id keeps no key alive, so using it
    // directly on the store is refused with code 3.
    EXPECT_FALSE(store->HasKey(id));
    EXPECT_EQ(store->GetKeyCount(), before);
    EXPECT_EQ(CatchCrypto([&] { store->EncryptData(id, Tuple(Bytes(3, 1)), 1); }).second, 3);
}

TEST(KeyStore, DataAndWrappingKeysRefuseEachOthersJobs)
{
    const StoredDataKeyHandle data = StoredDataKeyHandle::CreateKey(false, false);
    const StoredDataKeyHandle wrapping = StoredDataKeyHandle::CreateKey(false, true);
    const StoredDataKeyHandle publicRsa = StoredDataKeyHandle::ImportPublicKey(SharedRsaKey()->ExportPublicKey());
    const StoredDataKeyHandle empty;
    const qxhelper::ByteArrayTuple some = Tuple(Bytes(5, 7));
    // Each row pairs a forbidden call with its exact message and code. Code 5 means a wrapping key
    // used on data, 4 a data key used for wrapping, 7 a public key asked to unwrap, 9 an unknown
    // well-known key, and 3 an empty handle or an unsuitable key blob.
    const struct
    {
        // The lambdas capture the handles and the blob by reference, so they must run while those
        // locals are alive, as the loop below does.
        std::function<void()> call;
        const char* message;
        int code;
    } cases[] = {
        {[&] { wrapping.Encrypt(some, 1); }, "StoredDataEncryptionLowLevel::EncryptData: wrapping key used!", 5},
        {[&] { wrapping.Decrypt(some, 1); }, "StoredDataEncryptionLowLevel::DecryptData: wrapping key used!", 5},
        {[&] { data.ExportSecretKey(data, 1); }, "StoredDataEncryptionLowLevel::ExportSecretKey: Data key used for Export!", 4},
        {[&] { StoredDataKeyHandle::ImportKey(data, some, 1); }, "StoredDataEncryptionLowLevel::ImportKey: Data key used for Import!", 4},
        {[&] { StoredDataKeyHandle::ImportKey(publicRsa, some, 1); }, "StoredDataEncryptionLowLevel::ImportKey: No decryption key available!", 7},
        {[&] { StoredDataKeyHandle::ImportPublicKey(SharedRsaKey()->ExportKey()); }, "StoredDataEncryptionLowLevel::ImportPublicKey: not a valid key to import!", 3},
        {[&] { StoredDataKeyHandle::ImportPublicKey(NewAesKey(true)->ExportKey()); }, "StoredDataEncryptionLowLevel::ImportPublicKey: not a valid key to import!", 3},
        {[&] { empty.Encrypt(some, 1); }, "StoredDataKeyHandle: no key set", 3},
        {[&] { empty.DecryptWString(some, 1); }, "StoredDataKeyHandle: no key set", 3},
        {[&] { empty.EncryptWString(L"x", 1); }, "StoredDataKeyHandle: no key set", 3},
        {[&] { empty.ExportPublicKey(); }, "StoredDataKeyHandle: no key set", 3},
        {[&] { empty.ExportSecretKey(wrapping, 1); }, "StoredDataKeyHandle: no key set", 3},
        {[&] { data.ExportSecretKey(empty, 1); }, "StoredDataKeyHandle: invalid wrapping key", 3},
        {[&] { StoredDataKeyHandle::ImportKey(empty, some, 1); }, "StoredDataKeyHandle: invalid wrapping key", 3},
        {[&] { StoredDataKeyHandle::CreateWellKnownKey(2); }, "StoredDataKeyFactory::CreateWellKnownKey: unknown key", 9},
        {[&] { StoredDataKeyFactory::ImportKey(Tuple(FromHex("0800000000000300"))); }, "StoredDataKeyFactory::ImportKey: invalid keytype", 3},
        {[&] { StoredDataKeyFactory::ImportKey(Tuple(Bytes(5, 0))); }, "StoredDataKey::GetKeyType: invalid key (no header)", 3},
    };
    // The last two blobs fail at different stages: the eight-byte one is long enough to have its
    // type looked at and rejected, the five-byte one is too short to hold a header.
    for (const auto& c : cases)
    {
        const auto caught = CatchCrypto(c.call);
        EXPECT_EQ(caught.first, c.message);
        EXPECT_EQ(caught.second, c.code) << c.message;
    }
    EXPECT_FALSE(empty.HasKey());
    EXPECT_EQ(empty.GetKeyId(), 0);
}

TEST(KeyStore, WrappedExportImportsOnlyWithItsMode)
{
    const StoredDataKeyHandle wrapping = StoredDataKeyHandle::CreateKey(false, true);
    const StoredDataKeyHandle data = StoredDataKeyHandle::CreateKey(false, false);
    const qxhelper::ByteArrayTuple exported = data.ExportSecretKey(wrapping, 4);
    // The sum is 72 bytes. The 40 is the size of the exported key blob itself, as the RSA test
    // below shows, so wrapping in mode 4 adds 32 bytes.
    EXPECT_EQ(std::get<0>(exported), 4 + 12 + 40 + 16u);

    const StoredDataKeyHandle imported = StoredDataKeyHandle::ImportKey(wrapping, exported, 4);
    // The import makes a second entry with its own id, although the key material is the same: what
    // data seals, imported opens.
    EXPECT_NE(imported.GetKeyId(), data.GetKeyId());
    const qxhelper::ByteArrayTuple sealed = data.Encrypt(Tuple(std::string("secret data")), 4);
    EXPECT_EQ(AsText(ToBytes(imported.Decrypt(sealed, 4))), "secret data");
    EXPECT_EQ(Hex(imported.GetKey()->ExportKey()), Hex(data.GetKey()->ExportKey()));

    // The blob was sealed in mode 4; reading it as mode 1 has to end in an exception, not in a
    // handle to a garbage key.
    EXPECT_THROW(StoredDataKeyHandle::ImportKey(wrapping, exported, 1), CryptoException);
}

TEST(KeyStore, RsaWrappedExportUnwrapsWithOpenssl)
{
    const std::string pem = Temp().File("wrap.pem");
    // The peer script turns the private key blob on stdin into a PEM file. Without that file
    // openssl has nothing to decrypt with, hence ASSERT.
    ASSERT_EQ(RunPython("crypto_keyblob.py", "pem '" + pem + "'", ToBytes(SharedRsaKey()->ExportKey())).status, 0);
    // The public half is enough to wrap a key for export, but it can't unwrap one again.
    const StoredDataKeyHandle wrapping = StoredDataKeyHandle::ImportPublicKey(SharedRsaKey()->ExportPublicKey());
    const StoredDataKeyHandle data = StoredDataKeyHandle::CreateKey(false, false);
    const Bytes wrapped = ToBytes(data.ExportSecretKey(wrapping, 1));
    // RSA output is as long as the modulus, here 2048 bits or 256 bytes, whatever the length of
    // the wrapped blob.
    ASSERT_EQ(wrapped.size(), 256u);
    const ToolResult peer = RunTool(
        "openssl pkeyutl -decrypt -inkey '" + pem + "' -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1", wrapped);
    ASSERT_EQ(peer.status, 0);
    // Asserted because the next check takes the first eight bytes by iterator, which would run
    // past the end of a shorter output.
    ASSERT_EQ(peer.output.size(), 40u);
    EXPECT_EQ(Hex(Bytes(peer.output.begin(), peer.output.begin() + 8)), "0800200002000200");
    EXPECT_EQ(Hex(peer.output), Hex(data.GetKey()->ExportKey()));

    // The holder of the private half imports it again.
    const StoredDataKeyHandle password = StoredDataKeyHandle::CreatePasswordKey(L"pw");
    // SharedRsaKey() is a bare key without a handle, so its blob is sealed with a cipher directly;
    // ImportKey takes the result just like one from ExportSecretKey.
    const Bytes privateWrapped = ToBytes(CreateCipher(password.GetKey(), 1)->Encrypt(SharedRsaKey()->ExportKey(), RandomSource()));
    const StoredDataKeyHandle privateRsa = StoredDataKeyHandle::ImportKey(password, Tuple(privateWrapped), 1);
    const StoredDataKeyHandle back = StoredDataKeyHandle::ImportKey(privateRsa, Tuple(wrapped), 1);
    EXPECT_EQ(Hex(back.GetKey()->ExportKey()), Hex(data.GetKey()->ExportKey()));
}

TEST(KeyStore, PasswordWrappedKeysRoundTrip)
{
    const StoredDataKeyHandle password = StoredDataKeyHandle::CreatePasswordKey(L"account password");
    const StoredDataKeyHandle rsa = StoredDataKeyHandle::CreateKey(true, true);
    const qxhelper::ByteArrayTuple wrapped = rsa.ExportSecretKey(password, 1);
    const Bytes wrappedBytes = ToBytes(wrapped);
    // These first eight bytes are the same on every run, so they precede the sealed part and can
    // be compared literally.
    EXPECT_EQ(Hex(Bytes(wrappedBytes.begin(), wrappedBytes.begin() + 8)), "0800000810001000");
    // Wrapped with mode 1 but imported with mode 3: under a password key the two need not match,
    // unlike under the wrapping key of the mode test above.
    const StoredDataKeyHandle back = StoredDataKeyHandle::ImportKey(password, wrapped, 3);
    EXPECT_TRUE(back.GetKey()->IsPrivateKey());
    EXPECT_EQ(Hex(back.ExportPublicKey()), Hex(rsa.ExportPublicKey()));
    EXPECT_THROW(StoredDataKeyHandle::ImportKey(StoredDataKeyHandle::CreatePasswordKey(L"other"), wrapped, 1),
                 CryptoException);
}

TEST(KeyStore, StringsAreUtf8WithOneTerminator)
{
    const StoredDataKeyHandle key = StoredDataKeyHandle::CreateKey(false, false);
    const std::wstring text = L"Gr\u00fc\u00dfe \U0001F600";
    for (std::uint32_t mode : {1u, 2u, 3u, 4u})
    {
        const qxhelper::ByteArrayTuple sealed = key.EncryptWString(text, mode);
        EXPECT_EQ(key.DecryptWString(sealed, mode), text);
        const Bytes plain = ToBytes(key.Decrypt(sealed, mode));
        EXPECT_EQ(plain.back(), 0);
        // The text takes 12 bytes in UTF-8 (two each for the umlaut and the sharp s, four for the
        // emoji), so 13 with the terminator. The literal is split before the "e" because a hex
        // escape would otherwise swallow it as another digit.
        EXPECT_EQ(plain.size(), std::string("Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80").size() + 1);
    }
    // Reading stops at the first zero byte, so "ab\0cd" gives "ab"; a text without a terminator is
    // taken whole.
    EXPECT_EQ(key.DecryptString(key.Encrypt(Tuple(FromHex("6162006364")), 1), 1), "ab");
    EXPECT_EQ(key.DecryptString(key.Encrypt(Tuple(FromHex("616263")), 1), 1), "abc");
    // Empty ciphertext gives an empty string instead of an exception.
    EXPECT_EQ(key.DecryptString(Tuple(Bytes()), 1), "");
    // The byte ff can't occur in UTF-8, and one bad byte empties the whole result instead of
    // leaving the "a" before it.
    EXPECT_EQ(key.DecryptWString(key.Encrypt(Tuple(FromHex("61ff00")), 1), 1), L"");
    EXPECT_EQ(ToBytes(key.Decrypt(key.EncryptWString(L"", 1), 1)), Bytes(1, 0));
    // Text that has no UTF-8 form is refused, not stored as empty.
    EXPECT_EQ(CatchCrypto([&] { key.EncryptWString(std::wstring(1, wchar_t(0xDC00)), 1); }).second, 3);
}

TEST(KeyStore, ParallelUseOfOneKey)
{
    const StoredDataKeyHandle key = StoredDataKeyHandle::CreateKey(false, false);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads do 50 rounds each. Every round also creates and drops a key of its own, so
    // entries come and go in the store while the other threads look up the shared key. The index t
    // is captured by value because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
            {
                const std::string text = "thread " + std::to_string(t) + " item " + std::to_string(i);
                const StoredDataKeyHandle local = StoredDataKeyHandle::CreateKey(false, false);
                if (key.DecryptString(key.Encrypt(Tuple(text), 4), 4) != text ||
                    local.DecryptString(local.Encrypt(Tuple(text), 1), 1) != text)
                    ++failures;
            }
        });
    // The threads use key and failures by reference, so they must be joined before the result is
    // read and those locals go away.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace

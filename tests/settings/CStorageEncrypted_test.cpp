// Encrypted values are checked against the openssl command line in both
// directions, for the fixed key and for the key derived from the name.

#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "settings/storage/CStorageTextfile.h"
#include "tests/support/Hex.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

// Key and vector are sixteen bytes each, in the hex form that openssl takes for AES-128. The tests
// pass only while the storage code uses the same pair.
const char* const kFixedKey = "5e1c0a7b93d24f68b0e7c1a9d3f52e84";
const char* const kFixedIv = "c7a3e91f04b86d25f1e0a4b7c9d36e12";
const PropertyFlags kFixedString = 0x8800000009ULL;      // encrypted machine string
const PropertyFlags kNameString = 0x10800000009ULL;      // encrypted per name
const PropertyFlags kFixedInts = 0xC200000001ULL;
const PropertyFlags kNameStrings = 0x14800000001ULL;
const PropertyFlags kNameBytes = 0x12000000001ULL;

std::string ToHex(const std::string& bytes) { return qxpeers::BytesToHex(bytes); }

std::string FromHex(const std::string& hex)
{
    // Digits are taken in pairs and an odd last digit is dropped. Text that is not hex makes
    // std::stoi throw, so passing on the "<missing>" of StoredHex fails the test instead of
    // yielding bytes.
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class StorageEncrypted : public ::testing::Test
{
protected:
    // Kind 1 is redirected into the temporary folder before a test creates its fronts. The empty
    // path in TearDown takes the redirection away again, so it does not leak into later tests of
    // the process.
    void SetUp() override { CStorageTextfile::SetFilePathForKind(1, m_dir.WFile("global.conf")); }
    void TearDown() override { CStorageTextfile::SetFilePathForKind(1, L""); }

    // The value text of a "[bin  ]" line, read from the file itself.
    std::string StoredHex(const std::string& name)
    {
        // The marker holds the full entry name, so a front's prefix must be part of the name given
        // here. "<missing>" has nine characters and so cannot pass for one of the expected lengths
        // of 32 or 64 digits.
        const std::string content = ReadFile(m_dir.File("global.conf"));
        const std::string marker = "[bin  ] " + name + " = ";
        const std::size_t at = content.find(marker);
        if (at == std::string::npos)
            return "<missing>";
        const std::size_t start = at + marker.size();
        return content.substr(start, content.find('\n', start) - start);
    }

    void AppendLine(const std::string& line)
    {
        std::string content = ReadFile(m_dir.File("global.conf"));
        // A file without the known header is not parsed, so the first appended line brings the
        // header along. Append before creating the front that shall see the line: a front parses
        // the file when it is created, and a living cache does not notice later changes.
        if (content.empty())
            content = "Quorix Global Settings\n# It is not recommended to edit this file manually\n\n\n";
        WriteFile(m_dir.File("global.conf"), content + line + "\n");
    }

    // Runs openssl enc over the bytes; empty optional when it fails.
    std::optional<std::string> OpenSsl(const std::string& arguments, const std::string& input)
    {
        // Both files are overwritten by each call. With -nopad the input must be a multiple of 16
        // bytes; without it openssl checks and strips the padding on decryption, and reports bad
        // padding through its exit status.
        WriteFile(m_dir.File("in.bin"), input);
        const int status = RunCommand("openssl enc " + arguments + " -in " + m_dir.File("in.bin") + " -out " +
                                      m_dir.File("out.bin") + " 2>/dev/null");
        if (status != 0)
            return std::nullopt;
        return ReadFile(m_dir.File("out.bin"));
    }

    // SHA-256 of the name as 4-byte little-endian characters, by openssl.
    std::string NameKeyHex(const std::wstring& name)
    {
        // Each character gives four bytes, lowest first: 'a' becomes 61 00 00 00. Hashing the
        // UTF-8 form of the name would give another key.
        std::string units;
        for (wchar_t c : name)
            for (int shift = 0; shift < 32; shift += 8)
                units += static_cast<char>((static_cast<std::uint32_t>(c) >> shift) & 0xff);
        WriteFile(m_dir.File("name.bin"), units);
        std::string output;
        RunCommand("openssl dgst -sha256 -r " + m_dir.File("name.bin"), &output);
        // With -r openssl prints the digest first and the file name after it. The first 64 digits
        // are the 32 bytes that AES-256 needs as its key.
        return output.substr(0, 64);
    }

    TempDir m_dir;
    LogView m_log;
};

} // namespace

TEST_F(StorageEncrypted, FixedKeyValuesDecryptWithOpenSsl)
{
    CStorageTextfile front(1, false, L"");
    front.SaveCryptedString(L"ProxyPasswordAES", L"abc", kFixedString);
    const std::string hex = StoredHex("ProxyPasswordAES");
    // The plaintext has seven bytes, EF BB BF, "abc" and a zero byte. Filled up to one block of 16
    // bytes it gives 32 hex digits, with no room for a stored vector.
    ASSERT_EQ(hex.size(), 32u);
    // The block is filled with zeros, which openssl would refuse as padding, hence -nopad.
    const auto plain =
        OpenSsl(std::string("-d -aes-128-cbc -nopad -K ") + kFixedKey + " -iv " + kFixedIv, FromHex(hex));
    ASSERT_TRUE(plain.has_value());
    // Fourteen digits of content and eighteen zeros make up the whole block of 32 digits.
    EXPECT_EQ(ToHex(*plain), "efbbbf61626300" + std::string(18, '0'));

    // The fixed scheme has no random part: the same value, the same text.
    front.SaveCryptedString(L"ProxyPasswordAES", L"abc", kFixedString);
    EXPECT_EQ(StoredHex("ProxyPasswordAES"), hex);
    EXPECT_EQ(front.LoadCryptedString(L"ProxyPasswordAES", kFixedString), L"abc");

    front.SaveCryptedIntVector(L"Numbers", {1, 2}, kFixedInts);
    const auto ints = OpenSsl(std::string("-d -aes-128-cbc -nopad -K ") + kFixedKey + " -iv " + kFixedIv,
                              FromHex(StoredHex("Numbers")));
    ASSERT_TRUE(ints.has_value());
    // The count 2 comes first, then the numbers 1 and 2, each as four little-endian bytes. That is
    // 12 bytes, and four zero bytes complete the block.
    EXPECT_EQ(ToHex(*ints), "020000000100000002000000" + std::string(8, '0'));
    EXPECT_EQ(front.LoadCryptedIntVector(L"Numbers", kFixedInts), (std::vector<std::int32_t>{1, 2}));
}

TEST_F(StorageEncrypted, NameKeyValuesDecryptWithOpenSsl)
{
    CStorageTextfile front(1, false, L"Pre_");
    front.SaveCryptedString(L"PermanentPassword", L"abc", kNameString);
    const std::string hex = StoredHex("Pre_PermanentPassword");
    // The stored value starts with its own 16-byte vector, followed by one encrypted block: 32
    // bytes, or 64 digits.
    ASSERT_EQ(hex.size(), 64u);
    // The key comes from the name as given, not from the prefixed entry name.
    const std::string key = NameKeyHex(L"PermanentPassword");
    // The first 32 digits are the vector and the rest is the ciphertext. There is no -nopad here,
    // as this scheme uses the standard padding.
    const auto plain = OpenSsl("-d -aes-256-cbc -K " + key + " -iv " + hex.substr(0, 32), FromHex(hex.substr(32)));
    ASSERT_TRUE(plain.has_value());
    // With the padding stripped exactly the seven plaintext bytes remain, without the zeros seen
    // under the fixed key.
    EXPECT_EQ(ToHex(*plain), "efbbbf61626300");

    front.SaveCryptedString(L"PermanentPassword", L"abc", kNameString);
    // A fresh vector is used for each save, so the same value gives another text. Code that
    // compares stored texts cannot tell whether a value changed.
    EXPECT_NE(StoredHex("Pre_PermanentPassword"), hex);
    EXPECT_EQ(front.LoadCryptedString(L"PermanentPassword", kNameString), L"abc");

    // An empty string is the four-byte plaintext EF BB BF 00.
    front.SaveCryptedString(L"PermanentPassword", L"", kNameString);
    EXPECT_EQ(StoredHex("Pre_PermanentPassword").size(), 64u);
    EXPECT_EQ(front.LoadCryptedString(L"PermanentPassword", kNameString), L"");

    // The hex escape ends before the x, which is not a hex digit, so the first element has two
    // characters. The second one is empty and must survive the round trip as an element of its
    // own.
    front.SaveCryptedStringVector(L"Policies", {L"\x00e4x", L""}, kNameStrings);
    const std::string stored = StoredHex("Pre_Policies");
    // Elements are separated by a blank, and each carries its own vector in its first 32 digits.
    const std::string first = stored.substr(0, stored.find(' '));
    const auto element = OpenSsl("-d -aes-256-cbc -K " + NameKeyHex(L"Policies") + " -iv " + first.substr(0, 32),
                                 FromHex(first.substr(32)));
    ASSERT_TRUE(element.has_value());
    EXPECT_EQ(ToHex(*element), "e4007800"); // UTF-16LE, no terminator
    EXPECT_EQ(front.LoadCryptedStringVector(L"Policies", kNameStrings),
              (std::vector<std::wstring>{L"\x00e4x", L""}));
}

TEST_F(StorageEncrypted, ValuesWrittenByOpenSslAreRead)
{
    // C3 A9 is the UTF-8 form of U+00E9, which the front must return as one wide character.
    std::string fixedPlain = FromHex("efbbbf") + "h\xc3\xa9llo" + std::string(1, '\0');
    // Mark, text and terminator are 3 + 6 + 1 = 10 bytes. With -nopad openssl accepts whole blocks
    // only, so zeros fill the text up to 16.
    fixedPlain.resize(16, '\0');
    const auto fixed =
        OpenSsl(std::string("-e -aes-128-cbc -nopad -K ") + kFixedKey + " -iv " + kFixedIv, fixedPlain);
    ASSERT_TRUE(fixed.has_value());
    AppendLine("[bin  ] ServerPasswordAES = " + ToHex(*fixed));

    // The vector can be chosen freely, because the reader takes it from the start of the stored
    // value.
    const std::string iv = "00112233445566778899aabbccddeeff";
    const auto named = OpenSsl("-e -aes-256-cbc -K " + NameKeyHex(L"CLMPasswordData") + " -iv " + iv,
                               FromHex("efbbbf") + "s3cr3t" + std::string(1, '\0'));
    ASSERT_TRUE(named.has_value());
    AppendLine("[bin  ] CLMPasswordData = " + iv + ToHex(*named));

    // A byte array is encrypted bare: no mark in front and no zero byte behind.
    const auto bytes = OpenSsl("-e -aes-256-cbc -K " + NameKeyHex(L"Blob") + " -iv " + iv, "\x01\x02\x03");
    ASSERT_TRUE(bytes.has_value());
    AppendLine("[bin  ] Blob = " + iv + ToHex(*bytes));

    // Created only after the last line was appended, since the file is parsed at this point.
    CStorageTextfile front(1, true, L"");
    EXPECT_EQ(front.LoadCryptedString(L"ServerPasswordAES", kFixedString), L"h\x00e9llo");
    EXPECT_EQ(front.LoadCryptedString(L"CLMPasswordData", kNameString), L"s3cr3t");
    const auto blob = front.LoadCryptedByteArray(L"Blob", kNameBytes);
    ASSERT_TRUE(blob.has_value());
    // The tuple holds the length first and the bytes second. The length bounds the string, as the
    // array has no terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(std::get<1>(*blob).get()), std::get<0>(*blob)),
              "\x01\x02\x03");
}

TEST_F(StorageEncrypted, PlaintextLayouts)
{
    {
        // This front must be gone before the line for the older layout is appended. If it lived
        // on, the reader below would share its cache and not find the new entry.
        CStorageTextfile front(1, false, L"");
        // An empty integer vector is stored (its count) and reads back present.
        front.SaveCryptedIntVector(L"NoNumbers", {}, kFixedInts);
        // The count 0 takes four bytes and is filled up to one block, so 32 digits are stored.
        EXPECT_EQ(StoredHex("NoNumbers").size(), 32u);
        EXPECT_EQ(front.LoadCryptedIntVector(L"NoNumbers", kFixedInts), std::vector<std::int32_t>{});
        // An empty string vector stores nothing.
        front.SaveCryptedStringVector(L"NoStrings", {}, kNameStrings);
        EXPECT_EQ(StoredHex("NoStrings"), "<missing>");
    }

    // The older layout: 32-bit characters ended by a zero unit.
    std::string wide;
    for (char c : std::string("old"))
        wide += std::string(1, c) + std::string(3, '\0');
    // Three characters take 12 bytes. The four zero bytes added here are both the ending zero unit
    // and the rest of the block. The text lacks the leading EF BB BF of the current layout.
    wide.resize(16, '\0');
    const auto old = OpenSsl(std::string("-e -aes-128-cbc -nopad -K ") + kFixedKey + " -iv " + kFixedIv, wide);
    ASSERT_TRUE(old.has_value());
    AppendLine("[bin  ] OldLayout = " + ToHex(*old));
    CStorageTextfile reader(1, true, L"");
    EXPECT_EQ(reader.LoadCryptedString(L"OldLayout", kFixedString), L"old");
}

TEST_F(StorageEncrypted, DamagedValuesAreAbsentAndLogged)
{
    const std::string iv = "00112233445566778899aabbccddeeff";
    // This value is well formed, but it is encrypted with the key of another name and then stored
    // under "Copied".
    const auto other = OpenSsl("-e -aes-256-cbc -K " + NameKeyHex(L"SomeoneElse") + " -iv " + iv,
                               FromHex("efbbbf") + "pw" + std::string(1, '\0'));
    ASSERT_TRUE(other.has_value());
    // Forty digits are 20 bytes: a vector and four bytes more, which is no whole block.
    AppendLine("[bin  ] Twenty = " + std::string(40, 'a'));
    AppendLine("[bin  ] Copied = " + iv + ToHex(*other));
    AppendLine("[bin  ] Strings = 00 " + std::string(40, 'a'));
    // Sixteen bytes are a valid length under the fixed key, so this value gets through decryption
    // and only its content can give it away.
    AppendLine("[bin  ] Ints = " + std::string(32, 'b'));
    // Four numbers announced, three there.
    const auto shortInts = OpenSsl(std::string("-e -aes-128-cbc -nopad -K ") + kFixedKey + " -iv " + kFixedIv,
                                   FromHex("04000000010000000200000003000000"));
    ASSERT_TRUE(shortInts.has_value());
    AppendLine("[bin  ] ShortInts = " + ToHex(*shortInts));

    CStorageTextfile front(1, true, L"");
    EXPECT_EQ(front.LoadCryptedByteArray(L"Twenty", kNameBytes), std::nullopt);
    EXPECT_TRUE(m_log.Contains("CStorageEncrypted::LoadCryptedByteArray: DecryptByteArray() exception: "
                               "CStorageEncrypted::LoadCryptedByteArray(): invalid length"));
    // Decrypted under the wrong name's key: refused, so the default stays.
    m_log.Mark();
    EXPECT_EQ(front.LoadCryptedString(L"Copied", kNameString), std::nullopt);
    EXPECT_TRUE(m_log.Contains("CStorageEncrypted::DecryptByteArray exception: "));
    // One element of a bad length empties the whole vector.
    m_log.Mark();
    // The result is present but empty, unlike the other damaged values here, which come back as
    // std::nullopt. A caller cannot tell this case from an empty list by the result alone.
    EXPECT_EQ(front.LoadCryptedStringVector(L"Strings", kNameStrings), std::vector<std::wstring>{});
    EXPECT_TRUE(m_log.Contains("CStorageEncrypted::LoadCryptedStringVector(): DecryptByteArray():  exception: "));
    // Garbage under the fixed key fails the count check.
    m_log.Mark();
    EXPECT_EQ(front.LoadCryptedIntVector(L"Ints", kFixedInts), std::nullopt);
    EXPECT_TRUE(m_log.Contains("CStorageEncrypted::LoadCryptedIntVector(): inconsistent data"));
    // A count that runs past the numbers is refused, not read beyond them.
    m_log.Mark();
    EXPECT_EQ(front.LoadCryptedIntVector(L"ShortInts", kFixedInts), std::nullopt);
    EXPECT_TRUE(m_log.Contains("CStorageEncrypted::LoadCryptedIntVector(): inconsistent data"));
}

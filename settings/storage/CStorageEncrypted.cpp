/*
 * Encrypts setting values on their way into a plain byte-array store and decrypts them on the way
 * out. Strings and int vectors are first laid out as one byte block and go through
 * SaveCryptedByteArray and LoadCryptedByteArray; a string vector is encrypted element by element
 * and stored as a vector of byte arrays. A value can only be read back with the kind of key it was
 * saved under, so save and load need matching descriptors and, for name keys, the same name. The
 * code keeps no state of its own between calls.
 */
#include "settings/storage/CStorageEncrypted.h"

#include <cstring>

#include <cryptopp/sha.h>

#include "crypto/CEncryptionError.h"
#include "crypto/SettingsByteArrayEncryption.h"
#include "foundation/logging/Log.h"
#include "foundation/text/ByteArrayTextConversion.h"
#include "foundation/text/CException.h"
#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{

// The settings store always uses the fixed key itself, never a variant of it.
constexpr std::uint32_t kFixedKeyVariant = 0;
// More elements than any plaintext below 4 GiB can hold.
constexpr std::int32_t kMaxIntVectorCount = 0x3ffffffe;

// Besides choosing the key, this tells the string vector loader whether zero padding has to be
// removed.
bool UsesNameKey(PropertyFlags descriptor)
{
    return (descriptor & F_EncryptedPerName) != 0;
}

// Copies the bytes into an array of its own, so the caller's buffer may go away afterwards. With
// length 0 the data pointer is not touched and may be null; the result then holds a null array.
ByteArrayTuple MakeBytes(const std::uint8_t* data, std::size_t length)
{
    if (length == 0)
        return ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
    boost::shared_array<std::uint8_t> copy(new std::uint8_t[length]);
    std::memcpy(copy.get(), data, length);
    return ByteArrayTuple(length, copy);
}

// A null array counts as empty whatever its stored count says, so code that asks here first does
// not read through a null pointer.
std::uint64_t Length(const ByteArrayTuple& bytes)
{
    return std::get<1>(bytes) ? std::get<0>(bytes) : 0;
}

void LogError(const std::wstring& text)
{
    LogMessage(text, LogLevelError);
}

std::wstring WidenWhat(const char* text)
{
    return qxstd::FromUtf8(text);
}

// Fixed-key values are zero-padded to whole blocks; UTF-16 text never ends in
// a zero unit of its own, so those units are padding.
std::wstring StripZeroPadding(std::wstring text)
{
    // Example: "ab" is 4 bytes of UTF-16, padded to 16; the 6 zero units behind it are dropped
    // here. A text of zeros alone ends up empty.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

} // namespace

// The bytes are taken out by shifting, so the digest depends neither on the host's byte order nor
// on the width of wchar_t: "A" always adds 41 00 00 00, and a name of 3 characters hashes 12
// bytes. Changing this, or renaming a property, makes the values stored under name keys
// unreadable.
ByteArrayTuple CStorageEncrypted::NameKey(const std::wstring& name)
{
    std::string units;
    units.reserve(name.size() * 4);
    for (wchar_t c : name)
    {
        const std::uint32_t value = static_cast<std::uint32_t>(c);
        for (int shift = 0; shift < 32; shift += 8)
            units += static_cast<char>((value >> shift) & 0xff);
    }
    boost::shared_array<std::uint8_t> digest(new std::uint8_t[CryptoPP::SHA256::DIGESTSIZE]);
    CryptoPP::SHA256().CalculateDigest(digest.get(), reinterpret_cast<const CryptoPP::byte*>(units.data()),
                                       units.size());
    return ByteArrayTuple(CryptoPP::SHA256::DIGESTSIZE, digest);
}

std::optional<ByteArrayTuple> CStorageEncrypted::EncryptByteArray(const std::wstring& name,
                                                                  const ByteArrayTuple& bytes,
                                                                  PropertyFlags descriptor)
{
    try
    {
        // This way restores the exact length on decryption. The fixed-key way below fills up with
        // zeros, so the layouts built on it carry their own end: a terminator for strings, a count
        // for int vectors.
        if (UsesNameKey(descriptor))
            return qxencrypt::EncryptByteArrayWithPadding(bytes, NameKey(name));
        return qxencrypt::EncryptSettingsByteArray(std::get<1>(bytes).get(), Length(bytes), kFixedKeyVariant);
    }
    catch (const CEncryptionError& e)
    {
        LogError(L"CStorageEncrypted::EncryptByteArray exception: " + WidenWhat(e.what()));
    }
    return std::nullopt;
}

std::optional<ByteArrayTuple> CStorageEncrypted::DecryptByteArray(const std::wstring& name,
                                                                  const ByteArrayTuple& bytes,
                                                                  PropertyFlags descriptor)
{
    const std::uint64_t length = Length(bytes);
    // An empty stored array is a valid empty value. It has to be caught before the block check,
    // which a length of 0 would pass.
    if (length == 0)
        return MakeBytes(nullptr, 0);
    // Thrown outside the try block, so it reaches the caller instead of being logged as a cipher
    // failure: 20 stored bytes throw, while 32 go on to decryption.
    if (length % 16 != 0)
        throw qxstd::CException("CStorageEncrypted::LoadCryptedByteArray(): invalid length");
    try
    {
        if (UsesNameKey(descriptor))
            return qxencrypt::DecryptByteArrayWithPadding(bytes, NameKey(name));
        return qxencrypt::DecryptSettingsByteArray(std::get<1>(bytes).get(), length, kFixedKeyVariant);
    }
    catch (const CEncryptionError& e)
    {
        // A refused value is reported as absent, so the property keeps its
        // default instead of silently becoming empty.
        LogError(L"CStorageEncrypted::DecryptByteArray exception: " + WidenWhat(e.what()));
    }
    return std::nullopt;
}

void CStorageEncrypted::SaveCryptedByteArray(const std::wstring& name, const ByteArrayTuple& value,
                                             PropertyFlags descriptor)
{
    if (auto stored = EncryptByteArray(name, value, descriptor))
        SaveByteArray(name, *stored);
}

// Absent, refused and badly sized values all come back as nullopt; the last two leave a log line,
// a missing one does not.
std::optional<ByteArrayTuple> CStorageEncrypted::LoadCryptedByteArray(const std::wstring& name,
                                                                      PropertyFlags descriptor)
{
    const std::optional<ByteArrayTuple> stored = LoadByteArray(name);
    if (!stored)
        return std::nullopt;
    try
    {
        return DecryptByteArray(name, *stored, descriptor);
    }
    catch (const qxstd::CException& e)
    {
        LogError(L"CStorageEncrypted::LoadCryptedByteArray: DecryptByteArray() exception: " + WidenWhat(e.what()));
    }
    return std::nullopt;
}

void CStorageEncrypted::SaveCryptedString(const std::wstring& name, const std::wstring& value,
                                          PropertyFlags descriptor)
{
    // Byte-order mark, UTF-8, terminating zero.
    std::string plain = "\xEF\xBB\xBF" + qxstd::ToUtf8(value);
    // The reader cuts at this zero, which hides any padding behind it. "abc" makes 3 + 3 + 1 = 7
    // bytes, and the fixed key fills them up to 16. A zero character inside the text would cut it
    // short on loading.
    plain += '\0';
    SaveCryptedByteArray(name, MakeBytes(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                         descriptor);
}

// Reads two layouts and tells them apart by the byte-order mark alone. An empty plaintext is an
// empty string, whereas a damaged one is nullopt.
std::optional<std::wstring> CStorageEncrypted::LoadCryptedString(const std::wstring& name, PropertyFlags descriptor)
{
    const std::optional<ByteArrayTuple> plain = LoadCryptedByteArray(name, descriptor);
    if (!plain)
        return std::nullopt;
    const std::uint64_t length = Length(*plain);
    const std::uint8_t* data = std::get<1>(*plain).get();
    if (length == 0)
        return std::wstring();
    // The shortest valid value here has 4 bytes, the mark and its terminator, and gives an empty
    // string. A bare mark of 3 bytes falls through to the length error.
    if (length > 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
    {
        const std::uint8_t* end = static_cast<const std::uint8_t*>(std::memchr(data + 3, 0, length - 3));
        // Without a terminator the text runs to the end of the data.
        const std::size_t textLength = (end != nullptr ? end : data + length) - (data + 3);
        return qxstd::FromUtf8(std::string(reinterpret_cast<const char*>(data + 3), textLength));
    }
    if (length < 4)
    {
        // Too short for either layout: a damaged value, not an empty one.
        LogError(L"CStorageEncrypted::LoadCryptedString(): invalid length");
        return std::nullopt;
    }
    // Older layout: 32-bit characters up to the first zero; the last whole
    // unit stands for the terminator.
    std::wstring text;
    // 16 bytes are 4 units, of which at most the first 3 become text; up to 3 bytes beyond the
    // last whole unit are ignored.
    const std::uint64_t units = length / 4;
    for (std::uint64_t i = 0; i + 1 < units; ++i)
    {
        std::uint32_t unit;
        // Copied because the byte buffer may not be read through a 32-bit pointer; the unit is
        // taken in the host's byte order.
        std::memcpy(&unit, data + 4 * i, 4);
        if (unit == 0)
            break;
        text += static_cast<wchar_t>(unit);
    }
    return text;
}

// The layout is the element count and then the elements, each as 4 little-endian bytes. {1, -2}
// becomes 02 00 00 00, 01 00 00 00, FE FF FF FF.
void CStorageEncrypted::SaveCryptedIntVector(const std::wstring& name, const std::vector<std::int32_t>& value,
                                             PropertyFlags descriptor)
{
    std::vector<std::uint8_t> plain;
    plain.reserve(4 + 4 * value.size());
    auto put = [&plain](std::uint32_t number) {
        for (int shift = 0; shift < 32; shift += 8)
            plain.push_back(static_cast<std::uint8_t>(number >> shift));
    };
    put(static_cast<std::uint32_t>(value.size()));
    for (std::int32_t element : value)
        put(static_cast<std::uint32_t>(element));
    SaveCryptedByteArray(name, MakeBytes(plain.data(), plain.size()), descriptor);
}

std::optional<std::vector<std::int32_t>> CStorageEncrypted::LoadCryptedIntVector(const std::wstring& name,
                                                                                 PropertyFlags descriptor)
{
    const std::optional<ByteArrayTuple> plain = LoadCryptedByteArray(name, descriptor);
    if (!plain)
        return std::nullopt;
    const std::uint64_t length = Length(*plain);
    const std::uint8_t* data = std::get<1>(*plain).get();
    if (length <= 3 || length % 4 != 0)
    {
        LogMessage(L"CStorageEncrypted::LoadCryptedIntVector(): invalid length", LogLevelWarning);
        return std::nullopt;
    }
    auto get = [data](std::uint64_t index) {
        const std::uint8_t* p = data + 4 * index;
        // Each byte is widened to unsigned before the shift; as a plain int, a high byte of 0x80
        // or more would be shifted into the sign bit.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                         static_cast<std::uint32_t>(p[2]) << 16 |
                                         static_cast<std::uint32_t>(p[3]) << 24);
    };
    const std::int32_t count = get(0);
    // More data than the count needs is accepted because of the padding: 2 elements need 12 bytes
    // and may arrive as 16, while a count of 4 needs 20 and is refused there. The test comes
    // before reserve, so a damaged count cannot ask for a huge allocation.
    if (count < 0 || count > kMaxIntVectorCount || length < 4 + 4 * static_cast<std::uint64_t>(count))
    {
        LogError(L"CStorageEncrypted::LoadCryptedIntVector(): inconsistent data");
        return std::nullopt;
    }
    std::vector<std::int32_t> result;
    result.reserve(count);
    for (std::int32_t i = 0; i < count; ++i)
        result.push_back(get(1 + i));
    return result;
}

void CStorageEncrypted::SaveCryptedStringVector(const std::wstring& name, const std::vector<std::wstring>& value,
                                                PropertyFlags descriptor)
{
    std::vector<ByteArrayTuple> stored;
    stored.reserve(value.size());
    for (const std::wstring& element : value)
    {
        std::optional<ByteArrayTuple> encrypted =
            EncryptByteArray(name, WStringToByteArrayTuple(element, false), descriptor);
        // All or nothing: one element that fails to encrypt leaves the stored vector as it was.
        if (!encrypted)
            return;
        stored.push_back(*encrypted);
    }
    SaveByteArrayVector(name, stored);
}

std::optional<std::vector<std::wstring>> CStorageEncrypted::LoadCryptedStringVector(const std::wstring& name,
                                                                                    PropertyFlags descriptor)
{
    const std::optional<std::vector<ByteArrayTuple>> stored = LoadByteArrayVector(name);
    if (!stored)
        return std::nullopt;
    std::vector<std::wstring> result;
    result.reserve(stored->size());
    for (const ByteArrayTuple& element : *stored)
    {
        std::optional<ByteArrayTuple> plain;
        try
        {
            plain = DecryptByteArray(name, element, descriptor);
        }
        catch (const qxstd::CException& e)
        {
            LogError(L"CStorageEncrypted::LoadCryptedStringVector(): DecryptByteArray():  exception: " +
                     WidenWhat(e.what()));
            return std::vector<std::wstring>();
        }
        // A refused element means the whole value was written under another
        // key; keep the default rather than a vector of empty strings.
        if (!plain)
            return std::nullopt;
        std::wstring text = ByteArrayTupleToWString(*plain, false);
        // Name-key decryption gives back the exact length, so zero units at the end there belong
        // to the text and are kept.
        result.push_back(UsesNameKey(descriptor) ? text : StripZeroPadding(std::move(text)));
    }
    return result;
}

} // namespace qxhelper

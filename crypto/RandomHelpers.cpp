/*
 * Draws random bytes, salts and strings, and compares secrets. Byte blocks come from the calling
 * thread's reseeding pool by way of RandomSource, while a salt or a string gets a pool of its own.
 * Both CompareSecrets overloads reduce their arguments to byte views and leave the decision to
 * CompareViews.
 */
#include "crypto/RandomHelpers.h"

#include <algorithm>

#include <cryptopp/misc.h>

#include "crypto/AutoSeededPool.h"
#include "crypto/CryptoBytes.h"
#include "crypto/RandomSource.h"

namespace qxencrypt
{
namespace
{

const std::wstring& Alphabet()
{
    static const std::wstring alphabet = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return alphabet;
}

// Only the lengths can end the comparison early, never the contents. Two equal 12-byte secrets
// fail even with minimumLength 0, because 12 is below 16, and two empty secrets never match.
bool CompareViews(Detail::ByteView a, Detail::ByteView b, std::uint64_t minimumLength)
{
    if (a.size != b.size)
        return false;
    if (a.size < std::max<std::uint64_t>(16, minimumLength))
        return false;
    return CryptoPP::VerifyBufsEqual(a.data, b.data, a.size);
}

} // namespace

qxhelper::ByteArrayTuple GenerateRandomBytes(std::uint64_t count)
{
    qxhelper::ByteArrayTuple result = qxhelper::CreateByteArrayTuple(count);
    // A count of 0 returns the empty tuple without creating a generator.
    if (count != 0)
        RandomSource().CreateGenerator()->GenerateBlock(std::get<1>(result).get(), static_cast<size_t>(count));
    return result;
}

qxhelper::CByteArrayWrapper GenerateRandomBytesWrapper(std::uint64_t count)
{
    return qxhelper::CByteArrayWrapper(GenerateRandomBytes(count), true);
}

qxhelper::CByteArrayWrapper GenerateRandomSalt()
{
    qxhelper::CByteArrayWrapper salt(8);
    Detail::NewAutoSeededPool()->GenerateBlock(salt.GetData().get(), 8);
    return salt;
}

std::wstring GenerateRandomString(std::uint32_t count)
{
    std::wstring result;
    if (count == 0)
        return result;
    result.reserve(count);
    auto pool = Detail::NewAutoSeededPool();
    const std::wstring& alphabet = Alphabet();
    // Both bounds of GenerateWord32 are inclusive, so the 62 characters need the range 0 to 61.
    // One pool serves the whole string, which saves seeding for each character.
    for (std::uint32_t i = 0; i < count; ++i)
        result.push_back(alphabet[pool->GenerateWord32(0, static_cast<CryptoPP::word32>(alphabet.size() - 1))]);
    return result;
}

bool CompareSecrets(const qxhelper::ByteArrayTuple& a, const qxhelper::ByteArrayTuple& b,
                    std::uint64_t minimumLength)
{
    return CompareViews(Detail::ByteView(a), Detail::ByteView(b), minimumLength);
}

bool CompareSecrets(const qxhelper::CByteArrayWrapper& a, const qxhelper::CByteArrayWrapper& b,
                    std::uint64_t minimumLength)
{
    return CompareViews(Detail::ByteView(a.GetData().get(), a.IsEmpty() ? 0 : a.GetSize()),
                        Detail::ByteView(b.GetData().get(), b.IsEmpty() ? 0 : b.GetSize()), minimumLength);
}

} // namespace qxencrypt

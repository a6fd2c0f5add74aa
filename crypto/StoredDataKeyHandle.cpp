/*
 * Ties the life of a stored key to the handles that refer to it. The static methods let the store
 * create or import a key and put the returned id into a shared ScopedKeyID, whose destructor takes
 * the key out again after the last handle copy. The operations pass that id back to the store, and
 * the text methods build on Encrypt and Decrypt.
 */
#include "crypto/StoredDataKeyHandle.h"

#include <algorithm>

#include "crypto/CryptoBytes.h"
#include "crypto/CryptoException.h"
#include "crypto/StoredDataEncryptionLowLevel.h"
#include "crypto/StrictText.h"

namespace qxencrypt
{

StoredDataKeyHandle::ScopedKeyID::ScopedKeyID(std::int64_t id,
                                              const boost::shared_ptr<StoredDataEncryptionLowLevel>& store)
    : m_id(id), m_store(store)
{
}

StoredDataKeyHandle::ScopedKeyID::~ScopedKeyID()
{
    // Only the store's entry goes; a pointer obtained earlier through GetKey still keeps the key
    // object alive.
    m_store->RemoveKey(m_id);
}

// Takes ownership of the id. Two handles built separately from one id would each remove the key,
// and the first to go would leave the other without it; sharing is done by copying a handle.
StoredDataKeyHandle::StoredDataKeyHandle(std::int64_t id)
    : m_id(new ScopedKeyID(id, StoredDataEncryptionLowLevel::GetInstance()))
{
}

StoredDataKeyHandle StoredDataKeyHandle::CreateKey(bool rsa, bool wrapping)
{
    auto store = StoredDataEncryptionLowLevel::GetInstance();
    return StoredDataKeyHandle(rsa ? store->CreateRSAKey(wrapping) : store->CreateAESKey(wrapping));
}

StoredDataKeyHandle StoredDataKeyHandle::ImportPublicKey(const qxhelper::ByteArrayTuple& blob)
{
    return StoredDataKeyHandle(StoredDataEncryptionLowLevel::GetInstance()->ImportPublicKey(blob));
}

StoredDataKeyHandle StoredDataKeyHandle::CreateWellKnownKey(int index)
{
    return StoredDataKeyHandle(StoredDataEncryptionLowLevel::GetInstance()->CreateWellKnownKey(index));
}

StoredDataKeyHandle StoredDataKeyHandle::ImportKey(const StoredDataKeyHandle& wrapping,
                                                   const qxhelper::ByteArrayTuple& wrappedBlob, std::uint32_t mode)
{
    // Checked here because the id is read through the pointer below, which is null in an empty
    // handle.
    if (!wrapping.m_id)
        throw CryptoException("StoredDataKeyHandle: invalid wrapping key", CryptoException::InvalidArgument);
    return StoredDataKeyHandle(
        StoredDataEncryptionLowLevel::GetInstance()->ImportKey(wrapping.m_id->Get(), wrappedBlob, mode));
}

StoredDataKeyHandle StoredDataKeyHandle::CreatePasswordKey(const std::wstring& password)
{
    return StoredDataKeyHandle(StoredDataEncryptionLowLevel::GetInstance()->CreatePasswordKey(password));
}

bool StoredDataKeyHandle::HasKey() const
{
    // Asks the store as well, since RemoveKey can be called there directly while this handle still
    // holds the id.
    return m_id && StoredDataEncryptionLowLevel::GetInstance()->HasKey(m_id->Get());
}

std::int64_t StoredDataKeyHandle::GetKeyId() const
{
    // The store hands out ids from 1 upwards, so 0 cannot be mistaken for a key.
    return m_id ? m_id->Get() : 0;
}

boost::shared_ptr<ICryptoKey> StoredDataKeyHandle::GetKey() const
{
    return m_id ? StoredDataEncryptionLowLevel::GetInstance()->GetKey(m_id->Get()) : boost::shared_ptr<ICryptoKey>();
}

std::int64_t StoredDataKeyHandle::RequireId() const
{
    if (!m_id)
        throw CryptoException("StoredDataKeyHandle: no key set", CryptoException::InvalidArgument);
    return m_id->Get();
}

qxhelper::ByteArrayTuple StoredDataKeyHandle::Encrypt(const qxhelper::ByteArrayTuple& data, std::uint32_t mode) const
{
    return StoredDataEncryptionLowLevel::GetInstance()->EncryptData(RequireId(), data, mode);
}

qxhelper::ByteArrayTuple StoredDataKeyHandle::Decrypt(const qxhelper::ByteArrayTuple& data, std::uint32_t mode) const
{
    return StoredDataEncryptionLowLevel::GetInstance()->DecryptData(RequireId(), data, mode);
}

qxhelper::ByteArrayTuple StoredDataKeyHandle::EncryptWString(const std::wstring& text, std::uint32_t mode) const
{
    // Called only for its check: an empty handle is refused before any copy of the text is made.
    RequireId();
    const CryptoPP::SecByteBlock utf8 = Detail::StrictUtf8(text, "StoredDataKeyHandle::EncryptWString");
    // The text "ab" becomes the bytes 61 62 00, and an empty text becomes a single 00, so the
    // cipher gets at least one byte.
    CryptoPP::SecByteBlock terminated(utf8.size() + 1);
    std::copy(utf8.begin(), utf8.end(), terminated.begin());
    terminated[utf8.size()] = 0;
    const qxhelper::ByteArrayTuple plain = Detail::ToTuple(terminated);
    qxhelper::ByteArrayTuple sealed = Encrypt(plain, mode);
    // The tuple is wiped by hand; the two SecByteBlock buffers clear themselves when they are
    // destroyed.
    Detail::Wipe(plain);
    return sealed;
}

std::string StoredDataKeyHandle::DecryptString(const qxhelper::ByteArrayTuple& data, std::uint32_t mode) const
{
    const qxhelper::ByteArrayTuple plain = Decrypt(data, mode);
    const Detail::ByteView view(plain);
    if (view.empty())
        return std::string();
    // Undoes the terminator of EncryptWString: 61 62 00 gives "ab". A text with a zero inside
    // comes back cut off at that point.
    const std::uint8_t* end = std::find(view.data, view.data + view.size, 0);
    // Copies the text out first, because the wipe below clears the bytes it is read from.
    std::string text(view.data, end);
    Detail::Wipe(plain);
    return text;
}

std::wstring StoredDataKeyHandle::DecryptWString(const qxhelper::ByteArrayTuple& data, std::uint32_t mode) const
{
    return Detail::StrictWide(DecryptString(data, mode));
}

qxhelper::ByteArrayTuple StoredDataKeyHandle::ExportSecretKey(const StoredDataKeyHandle& wrapping,
                                                              std::uint32_t mode) const
{
    // The handle's own id is checked first, so when both handles are empty the error is "no key
    // set".
    const std::int64_t id = RequireId();
    if (!wrapping.m_id)
        throw CryptoException("StoredDataKeyHandle: invalid wrapping key", CryptoException::InvalidArgument);
    // The wrapping id goes first. Both ids have the same type, so the compiler would not notice a
    // swap.
    return StoredDataEncryptionLowLevel::GetInstance()->ExportSecretKey(wrapping.m_id->Get(), id, mode);
}

qxhelper::ByteArrayTuple StoredDataKeyHandle::ExportPublicKey() const
{
    return StoredDataEncryptionLowLevel::GetInstance()->ExportPublicKey(RequireId());
}

} // namespace qxencrypt

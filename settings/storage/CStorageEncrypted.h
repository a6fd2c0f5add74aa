#pragma once

#include <optional>

#include "settings/storage/StorageInterface.h"

namespace qxhelper
{

// The encrypted operations of a storage, expressed through its plain byte-array
// operations: a value is turned into bytes, encrypted and stored as a byte
// array (or a vector of them), and the reverse on loading. Bit 40 of the
// descriptor chooses the key: set, a key derived from the property name and a
// random IV in front of each value; clear, the fixed settings key and IV. Both
// layouts are read and written by the device service too, so they are
// obfuscation rather than protection; the files themselves must be private.
class CStorageEncrypted : public StorageInterface
{
public:
    void SaveCryptedString(const std::wstring& name, const std::wstring& value, PropertyFlags descriptor) override;
    std::optional<std::wstring> LoadCryptedString(const std::wstring& name, PropertyFlags descriptor) override;
    void SaveCryptedByteArray(const std::wstring& name, const ByteArrayTuple& value,
                              PropertyFlags descriptor) override;
    std::optional<ByteArrayTuple> LoadCryptedByteArray(const std::wstring& name, PropertyFlags descriptor) override;
    std::optional<std::vector<std::int32_t>> LoadCryptedIntVector(const std::wstring& name,
                                                                  PropertyFlags descriptor) override;
    void SaveCryptedIntVector(const std::wstring& name, const std::vector<std::int32_t>& value,
                              PropertyFlags descriptor) override;
    std::optional<std::vector<std::wstring>> LoadCryptedStringVector(const std::wstring& name,
                                                                     PropertyFlags descriptor) override;
    void SaveCryptedStringVector(const std::wstring& name, const std::vector<std::wstring>& value,
                                 PropertyFlags descriptor) override;

    // Empty when the cipher failed (logged); the caller then stores nothing,
    // so a failure never replaces a stored value.
    static std::optional<ByteArrayTuple> EncryptByteArray(const std::wstring& name, const ByteArrayTuple& bytes,
                                                          PropertyFlags descriptor);
    // Throws qxstd::CException for a stored length that is not a multiple of
    // 16. Empty when the name-key decryption is refused (wrong key, bad
    // padding; logged).
    static std::optional<ByteArrayTuple> DecryptByteArray(const std::wstring& name, const ByteArrayTuple& bytes,
                                                          PropertyFlags descriptor);
    // SHA-256 of the name taken as 4-byte little-endian characters.
    static ByteArrayTuple NameKey(const std::wstring& name);
};

} // namespace qxhelper

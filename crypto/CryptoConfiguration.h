#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <cryptopp/secblock.h>

namespace qxencrypt
{

// Key material that comes from the deployment, not from code: the key and IV
// of the fixed-key settings values (shared with the device service, which
// writes the same files) and the moduli of the two well-known master keys.
// Defaults are set at build time (cmake cache values QX_SETTINGS_KEY_HEX,
// QX_SETTINGS_IV_HEX, QX_MASTER_KEY_MODULUS_0/1). The fixed settings key is
// obfuscation only: anyone who can read the program can read those values.
class CryptoConfiguration
{
public:
    static constexpr std::size_t SettingsKeyLength = 16;
    static constexpr std::size_t SettingsIvLength = 16;

    // 16 bytes each. Throws CEncryptionError when the configured text is not
    // 32 hex digits.
    static CryptoPP::SecByteBlock GetSettingsKey();
    static CryptoPP::SecByteBlock GetSettingsIv();
    // Replaces key and IV for the rest of the process (both as 32 hex digits);
    // throws CEncryptionError and changes nothing when either is malformed.
    static void SetSettingsKeyAndIv(const std::string& keyHex, const std::string& ivHex);

    // Decimal modulus of master key 0 (production) or 1 (test); throws
    // CryptoException code 9 for any other index.
    static std::string GetMasterKeyModulus(int index);
    // Replaces a master modulus for the rest of the process, for deployments
    // that take it from their own configuration and for tests that need a
    // master key whose private half they hold. Throws CryptoException code 3
    // when the text is not a decimal number, code 9 for an unknown index.
    static void SetMasterKeyModulus(int index, const std::string& decimal);
    // Back to the build defaults.
    static void ResetToDefaults();

    // Key material given as text: exactly 2 * length hex digits (either
    // case) give the bytes; anything else gives nothing.
    static std::optional<CryptoPP::SecByteBlock> DecodeHexValue(const std::string& hex, std::size_t length);
};

} // namespace qxencrypt

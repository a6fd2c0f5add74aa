/*
 * Keeps one process-wide set of key texts behind a mutex and lets callers read, replace or reset
 * it. Setters check the text before taking the lock, so a refused value does not reach the shared
 * state. The settings key and IV are stored as hex and decoded anew on each read, while the moduli
 * are stored and returned as decimal text.
 */
#include "crypto/CryptoConfiguration.h"

#include <cctype>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include "crypto/CEncryptionError.h"
#include "crypto/CryptoDefaults.h"
#include "crypto/CryptoException.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxencrypt
{
namespace
{

// The member initialisers carry the build defaults, so a newly made Values is the default state;
// ResetToDefaults relies on this.
struct Values
{
    std::string settingsKeyHex = QX_SETTINGS_KEY_HEX_DEFAULT;
    std::string settingsIvHex = QX_SETTINGS_IV_HEX_DEFAULT;
    std::string masterModulus[2] = {QX_MASTER_KEY_MODULUS_0_DEFAULT, QX_MASTER_KEY_MODULUS_1_DEFAULT};
};

struct Configuration
{
    qxhelper::Mutex lock;
    Values current QX_GUARDED_BY(lock);
};

Configuration& Shared()
{
    // Built on the first call, with racing first callers made to wait by the language.
    static Configuration configuration;
    return configuration;
}

CryptoPP::SecByteBlock DecodeHex16(const std::string& hex, const char* what)
{
    std::optional<CryptoPP::SecByteBlock> value = CryptoConfiguration::DecodeHexValue(hex, 16);
    if (!value)
        throw qxhelper::CEncryptionError(std::string("CryptoConfiguration: ") + what + " must be 32 hex digits");
    return *value;
}

void CheckIndex(int index)
{
    // The index goes straight into a two-element array, so this check has to run first.
    if (index != 0 && index != 1)
        throw CryptoException("StoredDataKeyFactory::CreateWellKnownKey: unknown key",
                              CryptoException::UnknownWellKnownKey);
}

} // namespace

std::optional<CryptoPP::SecByteBlock> CryptoConfiguration::DecodeHexValue(const std::string& hex, std::size_t length)
{
    if (hex.size() != 2 * length)
        return std::nullopt;
    // HexDecoder skips characters that are not hex digits, so without this loop a bad digit would
    // leave the end of the block unfilled.
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    CryptoPP::SecByteBlock out(length);
    // The decoder owns and deletes the sink; the sink only writes into out.
    CryptoPP::HexDecoder decoder(new CryptoPP::ArraySink(out.data(), out.size()));
    decoder.Put(reinterpret_cast<const CryptoPP::byte*>(hex.data()), hex.size());
    decoder.MessageEnd();
    return out;
}

CryptoPP::SecByteBlock CryptoConfiguration::GetSettingsKey()
{
    Configuration& shared = Shared();
    qxhelper::MutexLock lock(shared.lock);
    return DecodeHex16(shared.current.settingsKeyHex, "settings key");
}

CryptoPP::SecByteBlock CryptoConfiguration::GetSettingsIv()
{
    Configuration& shared = Shared();
    qxhelper::MutexLock lock(shared.lock);
    return DecodeHex16(shared.current.settingsIvHex, "settings IV");
}

void CryptoConfiguration::SetSettingsKeyAndIv(const std::string& keyHex, const std::string& ivHex)
{
    // Both texts are decoded just as a check before either is stored, so a good key with a bad IV
    // leaves the old pair in place.
    DecodeHex16(keyHex, "settings key");
    DecodeHex16(ivHex, "settings IV");
    Configuration& shared = Shared();
    qxhelper::MutexLock lock(shared.lock);
    shared.current.settingsKeyHex = keyHex;
    shared.current.settingsIvHex = ivHex;
}

std::string CryptoConfiguration::GetMasterKeyModulus(int index)
{
    CheckIndex(index);
    Configuration& shared = Shared();
    qxhelper::MutexLock lock(shared.lock);
    return shared.current.masterModulus[index];
}

void CryptoConfiguration::SetMasterKeyModulus(int index, const std::string& decimal)
{
    CheckIndex(index);
    // Empty text starts as false, and the loop can only clear the flag: 12a fails, 007 passes.
    bool valid = !decimal.empty();
    for (char c : decimal)
        valid = valid && c >= '0' && c <= '9';
    if (!valid)
        throw CryptoException("CryptoConfiguration: master key modulus must be a decimal number",
                              CryptoException::InvalidArgument);
    Configuration& shared = Shared();
    qxhelper::MutexLock lock(shared.lock);
    shared.current.masterModulus[index] = decimal;
}

void CryptoConfiguration::ResetToDefaults()
{
    Configuration& shared = Shared();
    qxhelper::MutexLock lock(shared.lock);
    shared.current = Values();
}

} // namespace qxencrypt

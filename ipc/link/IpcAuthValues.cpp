/*
 * Holds one process-wide pair of authentication values as hex text behind a single mutex and
 * decodes them to bytes on each read. Replacements are checked before they are stored, whereas the
 * build's own text is first checked when a byte getter decodes it. Callers receive copies, so a
 * later replacement or reset leaves values already handed out unchanged.
 */
#include "ipc/link/IpcAuthValues.h"

#include <cctype>
#include <stdexcept>

#include "crypto/CryptoConfiguration.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/link/IpcAuthDefaults.h"

namespace qxinterprocessbase
{
namespace
{

struct Values
{
    std::string verificationHex = QX_IPC_VERIFICATION_VALUE_HEX_DEFAULT;
    std::string answerHex = QX_IPC_ANSWER_VALUE_HEX_DEFAULT;
};

// Tests set other values while links read them.
struct Store
{
    qxhelper::Mutex mutex;
    Values values QX_GUARDED_BY(mutex);
};

Store& TheStore()
{
    // Built once, on the first call, even when several threads arrive together.
    static Store store;
    return store;
}

CryptoPP::SecByteBlock Decode(const std::string& hex, const char* what)
{
    std::optional<CryptoPP::SecByteBlock> value = qxencrypt::CryptoConfiguration::DecodeHexValue(hex, IpcAuthValues::ValueLength);
    if (!value)
        throw std::invalid_argument(std::string("IpcAuthValues: the ") + what + " must be 32 hex digits");
    return *value;
}

std::string Lower(std::string hex)
{
    // tolower is undefined for negative values other than EOF, hence the cast.
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

} // namespace

CryptoPP::SecByteBlock IpcAuthValues::GetVerificationValue()
{
    Store& store = TheStore();
    qxhelper::MutexLock lock(store.mutex);
    return Decode(store.values.verificationHex, "verification value");
}

CryptoPP::SecByteBlock IpcAuthValues::GetAnswerValue()
{
    Store& store = TheStore();
    qxhelper::MutexLock lock(store.mutex);
    return Decode(store.values.answerHex, "answer value");
}

void IpcAuthValues::Set(const std::string& verificationHex, const std::string& answerHex)
{
    // Decoded only as a check, before any assignment, so a malformed second value leaves the first
    // one unreplaced too.
    Decode(verificationHex, "verification value");
    Decode(answerHex, "answer value");
    Store& store = TheStore();
    qxhelper::MutexLock lock(store.mutex);
    store.values.verificationHex = Lower(verificationHex);
    store.values.answerHex = Lower(answerHex);
}

std::string IpcAuthValues::GetVerificationValueHex()
{
    Store& store = TheStore();
    qxhelper::MutexLock lock(store.mutex);
    // Build text is stored as written, unlike text from Set, so its case is evened out here.
    return Lower(store.values.verificationHex);
}

std::string IpcAuthValues::GetAnswerValueHex()
{
    Store& store = TheStore();
    qxhelper::MutexLock lock(store.mutex);
    return Lower(store.values.answerHex);
}

void IpcAuthValues::ResetToDefaults()
{
    Store& store = TheStore();
    qxhelper::MutexLock lock(store.mutex);
    // A fresh Values takes the build texts from its member initialisers.
    store.values = Values();
}

} // namespace qxinterprocessbase

#include "ipc/link/IpcAuthValues.h"

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "crypto/CryptoConfiguration.h"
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

std::mutex& Lock()
{
    static std::mutex mutex;
    return mutex;
}

Values& Current()
{
    static Values values;
    return values;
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
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

} // namespace

CryptoPP::SecByteBlock IpcAuthValues::GetVerificationValue()
{
    std::lock_guard<std::mutex> lock(Lock());
    return Decode(Current().verificationHex, "verification value");
}

CryptoPP::SecByteBlock IpcAuthValues::GetAnswerValue()
{
    std::lock_guard<std::mutex> lock(Lock());
    return Decode(Current().answerHex, "answer value");
}

void IpcAuthValues::Set(const std::string& verificationHex, const std::string& answerHex)
{
    Decode(verificationHex, "verification value");
    Decode(answerHex, "answer value");
    std::lock_guard<std::mutex> lock(Lock());
    Current().verificationHex = Lower(verificationHex);
    Current().answerHex = Lower(answerHex);
}

std::string IpcAuthValues::GetVerificationValueHex()
{
    std::lock_guard<std::mutex> lock(Lock());
    return Lower(Current().verificationHex);
}

std::string IpcAuthValues::GetAnswerValueHex()
{
    std::lock_guard<std::mutex> lock(Lock());
    return Lower(Current().answerHex);
}

void IpcAuthValues::ResetToDefaults()
{
    std::lock_guard<std::mutex> lock(Lock());
    Current() = Values();
}

} // namespace qxinterprocessbase

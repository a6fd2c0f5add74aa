#include "ipc/link/IpcAuthValues.h"

#include <cctype>
#include <mutex>
#include <stdexcept>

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

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsValueHex(const std::string& hex)
{
    if (hex.size() != 2 * IpcAuthValues::ValueLength)
        return false;
    for (char c : hex)
        if (HexDigit(c) < 0)
            return false;
    return true;
}

CryptoPP::SecByteBlock Decode(const std::string& hex, const char* what)
{
    if (!IsValueHex(hex))
        throw std::invalid_argument(std::string("IpcAuthValues: the ") + what + " must be 32 hex digits");
    CryptoPP::SecByteBlock out(IpcAuthValues::ValueLength);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<CryptoPP::byte>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
    return out;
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

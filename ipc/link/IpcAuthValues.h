#pragma once

#include <string>

#include <cryptopp/secblock.h>

namespace qxinterprocessbase
{

// The two 16-byte values that the link and the device service both hold: the
// verification value checks the service's answer to our challenge, the answer
// value makes our answer to the service's challenge. They come from the build
// configuration (cmake cache values QX_IPC_VERIFICATION_VALUE_HEX and
// QX_IPC_ANSWER_VALUE_HEX) and can be replaced for the rest of the process.
// They are secrets: nothing here or in the link ever writes them to a log.
class IpcAuthValues
{
public:
    static constexpr std::size_t ValueLength = 16;

    static CryptoPP::SecByteBlock GetVerificationValue();
    static CryptoPP::SecByteBlock GetAnswerValue();

    // Replaces both (32 hex digits each); throws std::invalid_argument and
    // changes nothing when either is malformed. The message never repeats
    // the text it was given.
    static void Set(const std::string& verificationHex, const std::string& answerHex);

    // As hex text, for tests that hand the same values to a stand-in service.
    static std::string GetVerificationValueHex();
    static std::string GetAnswerValueHex();

    // Back to the build values.
    static void ResetToDefaults();
};

} // namespace qxinterprocessbase

#pragma once

#include <cstdint>
#include <string>

#include "crypto/OnlineAuthTokenParameters.h"
#include "crypto/OnlineAuthTokenWire.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/CByteArrayWrapper.h"

namespace qxencrypt
{

// Proof of a logged-in session that requests carry to the servers: a command
// of type 11, class 26 describing the session, serialized (data), and the
// HMAC-SHA512 of those bytes under the session secret (signature).
class OnlineAuthToken
{
public:
    static constexpr std::size_t NonceLength = 16;

    // Empty data and signature; not valid.
    OnlineAuthToken();
    // A new signed token with a fresh 16-byte nonce (parameter 4).
    explicit OnlineAuthToken(const OnlineAuthTokenParameters& parameters);

    const qxhelper::CByteArrayWrapper& GetData() const { return m_data; }
    const qxhelper::CByteArrayWrapper& GetSignature() const { return m_signature; }
    const qxhelper::BCommand& GetCommand() const { return m_command; }

    // Signed, with data, a non-empty text, non-zero parameters 1 to 3, and the
    // token's command type and class.
    bool IsValid() const;

    // 0 when absent or not 4 bytes long.
    std::uint32_t GetParameter1() const;
    std::uint32_t GetParameter2() const;
    std::uint32_t GetParameter3() const;
    std::string GetParameter5() const;

private:
    qxhelper::CByteArrayWrapper m_data;
    qxhelper::CByteArrayWrapper m_signature;
    qxhelper::BCommand m_command;
};

} // namespace qxencrypt

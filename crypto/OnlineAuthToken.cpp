/*
 * Builds a signed session command from a parameter set and reads values back from it. The
 * constructor fills m_command, serializes it into m_data and signs exactly those bytes into
 * m_signature, so the three members describe one state and must be produced in that order. The
 * getters and IsValid read m_command, not the serialized bytes.
 */
#include "crypto/OnlineAuthToken.h"

#include <boost/make_shared.hpp>

#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoMAC_HMAC_SHA2_512.h"
#include "crypto/RandomHelpers.h"

namespace qxencrypt
{
namespace
{

// A parameter stored with another width, such as a single byte, reads as 0 instead of a partial
// value. Zero therefore stands for "missing", which IsValid relies on for parameters 1 to 3.
std::uint32_t U32(const qxhelper::BCommand& command, std::uint8_t id)
{
    const auto value = command.GetParamValue<std::uint32_t>(id);
    return value.first == 4 ? value.second : 0;
}

} // namespace

OnlineAuthToken::OnlineAuthToken() : m_command(OnlineAuthTokenWire::CommandType)
{
    m_command.SetCommandClass(OnlineAuthTokenWire::CommandClass);
}

// Delegates to the default constructor first, so command type and class are set before any
// parameter is added.
OnlineAuthToken::OnlineAuthToken(const OnlineAuthTokenParameters& p) : OnlineAuthToken()
{
    if (p.GetParameter2().present)
        m_command.AddParamValue(OnlineAuthTokenWire::ParamAccountNumber, p.GetParameter2().value);
    if (p.GetParameter10().present)
        m_command.AddParamValue(OnlineAuthTokenWire::ParamOptional10, p.GetParameter10().value);
    if (p.GetParameter9().present)
        m_command.AddParamValue(OnlineAuthTokenWire::ParamOptional9, p.GetParameter9().value);
    if (p.GetParameter12().present)
        m_command.AddParamValue(OnlineAuthTokenWire::ParamOptional12, p.GetParameter12().value);
    if (p.GetParameter13().present)
        m_command.AddParamValue(OnlineAuthTokenWire::ParamOptional13,
                                static_cast<std::uint8_t>(p.GetParameter13().value ? 1 : 0));
    if (p.GetParameter15().present)
        m_command.AddParamValue(OnlineAuthTokenWire::ParamOptional15, p.GetParameter15().value);
    m_command.AddParamValue(OnlineAuthTokenWire::ParamValue11, p.GetParameter11());
    m_command.AddParamValue(OnlineAuthTokenWire::ParamZero, static_cast<std::uint8_t>(0));
    // Tells a reader whether parameter 9 was written: setting it to 0 still gives 1 here, leaving
    // it unset gives 0.
    m_command.AddParamValue(OnlineAuthTokenWire::ParamHasOptional9,
                            static_cast<std::uint8_t>(p.GetParameter9().present ? 1 : 0));
    m_command.AddParamValue(OnlineAuthTokenWire::ParamFirstSessionValue, p.GetParameter1());
    m_command.AddParamValue(OnlineAuthTokenWire::ParamSecondSessionValue, p.GetParameter3());
    m_command.AddParamByteStringOrEmpty(OnlineAuthTokenWire::ParamText, p.GetParameter5());
    m_command.AddParamByteArray(OnlineAuthTokenWire::ParamNonce, GenerateRandomBytes(NonceLength));

    // Every parameter, the nonce included, must be in the command by now; one added later would be
    // neither in the data nor under the signature.
    m_data = qxhelper::CByteArrayWrapper(m_command.Serialize(), true);

    const qxhelper::CByteArrayWrapper& key = p.GetMacKey();
    CryptoMAC_HMAC_SHA2_512 mac(
        boost::make_shared<CryptoKeyMAC>(key.GetData().get(), key.IsEmpty() ? 0 : static_cast<std::size_t>(key.GetSize())));
    mac.Update(m_data.GetData().get(), static_cast<std::size_t>(m_data.GetSize()));
    m_signature = qxhelper::CByteArrayWrapper(mac.Final(), true);
}

// Looks at presence and shape only and does not recompute the HMAC. A token made without parameter
// 2 is signed all the same, but fails here because its getter returns 0.
bool OnlineAuthToken::IsValid() const
{
    return !m_signature.IsEmpty() && !m_data.IsEmpty() && !GetParameter5().empty() && GetParameter3() != 0 &&
           GetParameter2() != 0 && GetParameter1() != 0 &&
           m_command.GetCommandClass() == OnlineAuthTokenWire::CommandClass &&
           m_command.GetCommandType() == OnlineAuthTokenWire::CommandType;
}

std::uint32_t OnlineAuthToken::GetParameter1() const
{
    return U32(m_command, OnlineAuthTokenWire::ParamFirstSessionValue);
}

std::uint32_t OnlineAuthToken::GetParameter2() const { return U32(m_command, OnlineAuthTokenWire::ParamAccountNumber); }

std::uint32_t OnlineAuthToken::GetParameter3() const
{
    return U32(m_command, OnlineAuthTokenWire::ParamSecondSessionValue);
}

std::string OnlineAuthToken::GetParameter5() const
{
    return m_command.GetParamByteString(OnlineAuthTokenWire::ParamText).second;
}

} // namespace qxencrypt

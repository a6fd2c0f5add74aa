/*
 * Stores the four mandatory inputs; the optional slots start absent and parameter 11 starts at 1
 * through the initializers in the class.
 */
#include "crypto/OnlineAuthTokenParameters.h"

namespace qxencrypt
{

OnlineAuthTokenParameters::OnlineAuthTokenParameters(std::uint32_t parameter1, std::uint32_t parameter3,
                                                     const std::string& parameter5,
                                                     const qxhelper::CByteArrayWrapper& macKey)
    : m_parameter1(parameter1), m_parameter3(parameter3), m_parameter5(parameter5), m_macKey(macKey)
{
}

} // namespace qxencrypt

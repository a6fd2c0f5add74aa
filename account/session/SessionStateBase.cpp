/*
 * Fallback answers for states without a live session: an empty secret, a refusal for any command
 * and an empty token. States that don't override them inherit them as they are, and StateConnected
 * also uses the refusal when it is handed a null command.
 */
#include "account/session/SessionStateBase.h"

#include <boost/format.hpp>

#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

qxhelper::ByteArrayTuple SessionStateBase::GetSessionSecret() const
{
    return qxhelper::ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
}

// The command is not looked at, so a null pointer gets the same refusal.
bool SessionStateBase::VerifyIncomingCommand(const qxhelper::BCommandPtr&) const
{
    qxhelper::LogFormat(boost::wformat(L"%1%: rejected command") % L"VerifyIncomingCommand",
                        qxhelper::LogLevelError);
    return false;
}

qxencrypt::OnlineAuthToken SessionStateBase::CreateOnlineAuthToken(const std::string&, std::uint32_t,
                                                                   const boost::optional<std::uint32_t>&) const
{
    return qxencrypt::OnlineAuthToken();
}

} // namespace Detail
} // namespace qxguibackend

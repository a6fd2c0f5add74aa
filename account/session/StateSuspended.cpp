/*
 * Waits for the remembered account to connect again. A matching record leads to a fresh connected
 * state built wholly from that record; a different account or an explicit end leads to the
 * terminated state.
 */
#include "account/session/StateSuspended.h"

#include "account/session/StateConnected.h"
#include "account/session/StateTerminated.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

StateSuspended::StateSuspended(std::uint32_t accountId, std::wstring loginToken)
    : m_accountId(accountId), m_loginToken(std::move(loginToken))
{
}

std::shared_ptr<SessionStateBase> StateSuspended::NewConnection(const ConnectionRecord& record)
{
    if (record.accountId == m_accountId)
        return std::make_shared<StateConnected>(record);
    qxhelper::LogMessage(L"StateSuspended::NewConnection: account ID mismatch", qxhelper::LogLevelCritical);
    // The terminated state carries the remembered account id, not the one that tried to connect.
    return std::make_shared<StateTerminated>(m_accountId);
}

std::shared_ptr<SessionStateBase> StateSuspended::Suspend()
{
    qxhelper::LogMessage(L"StateSuspended::Suspend: already suspended", qxhelper::LogLevelError);
    // Needs a shared_ptr to own this state already.
    return shared_from_this();
}

std::shared_ptr<SessionStateBase> StateSuspended::Terminate()
{
    return std::make_shared<StateTerminated>(m_accountId);
}

} // namespace Detail
} // namespace qxguibackend

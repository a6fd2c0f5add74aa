/*
 * The final state: each transition logs an error and answers this same object, so no path leads
 * from here back to a connected session. Only the account id is kept.
 */
#include "account/session/StateTerminated.h"

#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{

StateTerminated::StateTerminated(std::uint32_t accountId) : m_accountId(accountId) {}

std::shared_ptr<SessionStateBase> StateTerminated::NewConnection(const ConnectionRecord&)
{
    qxhelper::LogMessage(L"StateTerminated::NewConnection: already terminated", qxhelper::LogLevelError);
    // The record is dropped unread, even when it names the same account.
    return shared_from_this();
}

std::shared_ptr<SessionStateBase> StateTerminated::Suspend()
{
    qxhelper::LogMessage(L"StateTerminated::Suspend: already terminated", qxhelper::LogLevelError);
    return shared_from_this();
}

std::shared_ptr<SessionStateBase> StateTerminated::Terminate()
{
    qxhelper::LogMessage(L"StateTerminated::Terminate: already terminated", qxhelper::LogLevelError);
    return shared_from_this();
}

} // namespace Detail
} // namespace qxguibackend

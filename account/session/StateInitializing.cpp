/*
 * The start of a session: a first connection leads to the connected state, suspending changes
 * nothing, and ending it leads straight to the terminated state.
 */
#include "account/session/StateInitializing.h"

#include "account/session/StateConnected.h"
#include "account/session/StateTerminated.h"

namespace qxguibackend
{
namespace Detail
{

std::shared_ptr<SessionStateBase> StateInitializing::NewConnection(const ConnectionRecord& record)
{
    return std::make_shared<StateConnected>(record);
}

std::shared_ptr<SessionStateBase> StateInitializing::Suspend()
{
    return shared_from_this();
}

std::shared_ptr<SessionStateBase> StateInitializing::Terminate()
{
    // No account is known yet, hence the id 0.
    return std::make_shared<StateTerminated>(0);
}

} // namespace Detail
} // namespace qxguibackend

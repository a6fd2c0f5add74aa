#pragma once

#include <cstdint>
#include <memory>

#include "account/session/SessionStateBase.h"

namespace qxguibackend
{
namespace Detail
{

// The end of a session: every further transition is refused. The account
// starts a new session for the next login.
class StateTerminated : public SessionStateBase, public std::enable_shared_from_this<StateTerminated>
{
public:
    explicit StateTerminated(std::uint32_t accountId);

    std::int32_t GetState() const override { return StateNumberTerminated; }
    std::uint32_t GetAccountId() const override { return m_accountId; }

    std::shared_ptr<SessionStateBase> NewConnection(const ConnectionRecord& record) override;
    std::shared_ptr<SessionStateBase> Suspend() override;
    std::shared_ptr<SessionStateBase> Terminate() override;

private:
    const std::uint32_t m_accountId;
};

} // namespace Detail
} // namespace qxguibackend

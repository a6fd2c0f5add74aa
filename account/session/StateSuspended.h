#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "account/session/SessionStateBase.h"

namespace qxguibackend
{
namespace Detail
{

// The link to the master was lost, or a stored login token exists without a
// session: the account and its login token are remembered, so that a new
// connection of the same account carries on.
class StateSuspended : public SessionStateBase, public std::enable_shared_from_this<StateSuspended>
{
public:
    StateSuspended(std::uint32_t accountId, std::wstring loginToken);

    std::int32_t GetState() const override { return StateNumberSuspended; }
    std::uint32_t GetAccountId() const override { return m_accountId; }
    std::wstring GetLoginToken() const override { return m_loginToken; }

    // Only the same account may connect again; another one ends the session.
    std::shared_ptr<SessionStateBase> NewConnection(const ConnectionRecord& record) override;
    std::shared_ptr<SessionStateBase> Suspend() override;
    std::shared_ptr<SessionStateBase> Terminate() override;

private:
    const std::uint32_t m_accountId;
    const std::wstring m_loginToken;
};

} // namespace Detail
} // namespace qxguibackend

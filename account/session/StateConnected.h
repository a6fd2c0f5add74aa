#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "account/session/ConnectionRecord.h"
#include "account/session/SessionStateBase.h"

namespace qxguibackend
{
namespace Detail
{

// A session whose login has completed: it knows the account, the session id
// and the session secret, accepts pushed commands that prove to belong to it
// and signs online tokens with the secret.
class StateConnected : public SessionStateBase
{
public:
    explicit StateConnected(const ConnectionRecord& record);

    std::int32_t GetState() const override { return StateNumberConnected; }
    std::uint32_t GetAccountId() const override { return m_record.accountId; }
    std::uint32_t GetSessionId() const override { return m_record.sessionId; }
    qxhelper::ByteArrayTuple GetSessionSecret() const override { return m_record.sessionSecret; }
    std::wstring GetLoginToken() const override { return m_record.loginToken; }
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> GetBuddyDataEncryption() const override
    {
        return m_record.buddyDataEncryption;
    }
    std::shared_ptr<ISender> GetSender() const override { return m_record.sender; }
    std::shared_ptr<Account::ICompany> GetCompany() const override { return m_record.company; }

    // A second login while connected is a fault of the caller: the session ends.
    std::shared_ptr<SessionStateBase> NewConnection(const ConnectionRecord& record) override;
    std::shared_ptr<SessionStateBase> Suspend() override;
    std::shared_ptr<SessionStateBase> Terminate() override;

    // Class 3 and the session's account id (6), session id (22) and secret
    // (93). The secret must match over its whole length, compared in constant
    // time: a prefix, however long, is not the secret.
    bool VerifyIncomingCommand(const qxhelper::BCommandPtr& command) const override;
    // Flags: 1 adds the company value (10), 2 adds 9 = all bits (both only
    // inside a company), 4 adds 12 = all bits.
    qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string& purpose, std::uint32_t flags,
                                                     const boost::optional<std::uint32_t>& value) const override;

    // Shorter secrets are never accepted, whatever the two sides hold.
    static constexpr std::uint64_t MinimumSecretLength = 16;

private:
    const ConnectionRecord m_record;
};

} // namespace Detail
} // namespace qxguibackend

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>

#include "account/session/ConnectionRecord.h"
#include "account/session/IAccountSessionData.h"
#include "crypto/OnlineAuthToken.h"
#include "foundation/commands/BCommandPtr.h"

namespace qxguibackend
{
namespace Detail
{

// Common base of the session states. The getters describe no session; a
// state that knows more overrides them. States never change once made: a
// transition answers the state the session continues with, which is the
// state itself when nothing changes.
class SessionStateBase : public Account::IAccountSessionData, private boost::noncopyable
{
public:
    std::uint32_t GetAccountId() const override { return 0; }
    std::uint32_t GetSessionId() const override { return 0; }
    qxhelper::ByteArrayTuple GetSessionSecret() const override;
    std::wstring GetLoginToken() const override { return std::wstring(); }
    std::shared_ptr<qxencrypt::IBuddyDataEncryption> GetBuddyDataEncryption() const override { return {}; }
    std::shared_ptr<ISender> GetSender() const override { return {}; }
    std::shared_ptr<Account::ICompany> GetCompany() const override { return {}; }
    ~SessionStateBase() override = default;

    virtual std::shared_ptr<SessionStateBase> NewConnection(const ConnectionRecord& record) = 0;
    virtual std::shared_ptr<SessionStateBase> Suspend() = 0;
    virtual std::shared_ptr<SessionStateBase> Terminate() = 0;

    // Outside the connected state every command is refused, with a log line.
    virtual bool VerifyIncomingCommand(const qxhelper::BCommandPtr& command) const;
    // Outside the connected state there is nothing to sign with: an empty token.
    virtual qxencrypt::OnlineAuthToken CreateOnlineAuthToken(const std::string& purpose, std::uint32_t flags,
                                                             const boost::optional<std::uint32_t>& value) const;

    static constexpr std::int32_t StateNumberInitializing = 0;
    static constexpr std::int32_t StateNumberConnected = 1;
    static constexpr std::int32_t StateNumberSuspended = 2;
    static constexpr std::int32_t StateNumberTerminated = 3;
};

} // namespace Detail
} // namespace qxguibackend

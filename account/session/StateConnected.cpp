/*
 * Keeps one unchanging connection record and answers from it while the session is connected.
 * Incoming commands are checked field by field against the record, and online tokens are built
 * from the same record. Suspending or ending the session makes a new state object from the few
 * fields it needs, so the session id and the secret are not passed on.
 */
#include "account/session/StateConnected.h"

#include <boost/format.hpp>

#include "account/AccountWire.h"
#include "account/company/ICompany.h"
#include "account/session/StateSuspended.h"
#include "account/session/StateTerminated.h"
#include "crypto/OnlineAuthTokenParameters.h"
#include "crypto/RandomHelpers.h"
#include "foundation/commands/BCommand.h"
#include "foundation/logging/Log.h"

namespace qxguibackend
{
namespace Detail
{
namespace
{

constexpr std::uint32_t AllBits = 0xFFFFFFFFu;

// A number parameter counts only when it has exactly four bytes.
std::uint32_t ReadU32(const qxhelper::BCommand& command, std::uint8_t id)
{
    // The first member is the size found. A two-byte value therefore reads as 0, which
    // VerifyIncomingCommand reports as missing.
    const auto value = command.GetParamValue<std::uint32_t>(id);
    return value.first == sizeof(std::uint32_t) ? value.second : 0;
}

// Names the command only by its type: the command itself carries the secret
// and never goes into the log.
bool Refuse(const wchar_t* reason, const qxhelper::BCommand& command)
{
    // The reason must name both %1% and %2%, since boost::wformat by default throws when it is
    // given more arguments than the text uses.
    qxhelper::LogFormat(boost::wformat(reason) % L"VerifyIncomingCommand" % static_cast<int>(command.GetCommandType()),
                        qxhelper::LogLevelError);
    return false;
}

} // namespace

StateConnected::StateConnected(const ConnectionRecord& record) : m_record(record) {}

std::shared_ptr<SessionStateBase> StateConnected::NewConnection(const ConnectionRecord&)
{
    qxhelper::LogMessage(L"StateConnected::NewConnection: already connected", qxhelper::LogLevelError);
    // The new record is ignored: the terminated state keeps the account id of the existing
    // connection.
    return Terminate();
}

std::shared_ptr<SessionStateBase> StateConnected::Suspend()
{
    // The account id goes along because StateSuspended compares it with the next connection's.
    return std::make_shared<StateSuspended>(m_record.accountId, m_record.loginToken);
}

std::shared_ptr<SessionStateBase> StateConnected::Terminate()
{
    return std::make_shared<StateTerminated>(m_record.accountId);
}

bool StateConnected::VerifyIncomingCommand(const qxhelper::BCommandPtr& commandPtr) const
{
    if (!commandPtr)
        return SessionStateBase::VerifyIncomingCommand(commandPtr);
    const qxhelper::BCommand& command = *commandPtr;
    if (command.GetCommandClass() != AccountWire::AccountClass)
    {
        qxhelper::LogFormat(boost::wformat(L"%1%: wrong command class") % L"VerifyIncomingCommand",
                            qxhelper::LogLevelError);
        return false;
    }

    const std::uint32_t accountId = ReadU32(command, AccountWire::ParamAccountId);
    const std::uint32_t sessionId = ReadU32(command, AccountWire::ParamSessionId);
    const qxhelper::ByteArrayTuple secret = command.GetParam(AccountWire::ParamSessionSecret);

    // Missing values are refused before any comparison, so a 0 can't match a record whose own id
    // happens to be 0.
    if (accountId == 0)
        return Refuse(L"%1%: missing account ID, command type: %2%", command);
    if (sessionId == 0)
        return Refuse(L"%1%: missing session ID, command type: %2%", command);
    if (std::get<0>(secret) == 0 || !std::get<1>(secret))
        return Refuse(L"%1%: missing session secret, command type: %2%", command);
    if (accountId != m_record.accountId)
        return Refuse(L"%1%: wrong account ID, command type: %2%", command);
    if (sessionId != m_record.sessionId)
        return Refuse(L"%1%: wrong session ID, command type: %2%", command);
    // Compared last, so only a command that already names this account and session gets as far as
    // the secret.
    if (!qxencrypt::CompareSecrets(secret, m_record.sessionSecret, MinimumSecretLength))
        return Refuse(L"%1%: wrong session secret, command type: %2%", command);
    return true;
}

qxencrypt::OnlineAuthToken StateConnected::CreateOnlineAuthToken(const std::string& purpose, std::uint32_t flags,
                                                                 const boost::optional<std::uint32_t>& value) const
{
    qxencrypt::OnlineAuthTokenParameters parameters(m_record.deviceMarrockId, m_record.sessionId, purpose,
                                                    qxhelper::CByteArrayWrapper(m_record.sessionSecret, true));
    parameters.SetParameter2(m_record.accountId);

    // The company answers for the account: its id, 0 outside a company.
    const std::uint32_t company =
        m_record.company ? static_cast<std::uint32_t>(m_record.company->GetCompanyId()) : 0;
    parameters.SetParameter13(company != 0);
    // A value of 0 is still set; only an absent one leaves parameter 15 out.
    if (value)
        parameters.SetParameter15(*value);
    // The flags are independent bits. With flags 5 and company 7, parameter 10 becomes 7 and 12
    // all bits, while 9 stays unset; outside a company the same flags set only 12.
    if ((flags & 1u) != 0 && company != 0)
        parameters.SetParameter10(company);
    if ((flags & 2u) != 0 && company != 0)
        parameters.SetParameter9(AllBits);
    if ((flags & 4u) != 0)
        parameters.SetParameter12(AllBits);
    return qxencrypt::OnlineAuthToken(parameters);
}

} // namespace Detail
} // namespace qxguibackend

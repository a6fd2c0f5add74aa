/*
 * Sends each connection request to one of three connectors, chosen by the request's connection
 * mode, after filling in the running session's identifiers, secret and key. SetSessionData and
 * ClearSessionData swap the session atomically, and a preparation works from a single loaded
 * pointer. Every prepared request also carries a callback that leads back here and marks the
 * connected Marrock ID in the partner list current at that time. Meetings and invitations skip
 * this preparation and go straight to their own connectors.
 */
#include "configtool/backend/PListClientConnector.h"

#include <atomic>
#include <utility>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "account/session/IAccountSessionData.h"
#include "configtool/backend/ClientConnectParams.h"
#include "configtool/backend/IClientConnector.h"
#include "configtool/backend/IInviteToRemoteControlConnector.h"
#include "configtool/backend/IMeetingConnector.h"
#include "crypto/IBuddyDataEncryption.h"
#include "foundation/logging/Log.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/PListHadConnectionUpdater.h"

namespace qxmodellocator
{

namespace
{
constexpr std::int32_t kConnectionModeFive = 5;
constexpr std::int32_t kConnectionModeOne = 1;
constexpr std::int32_t kConnectionModeSix = 6;
// The target-session block names the session of an account.
constexpr std::int32_t kTargetSessionOfAccount = 4;
} // namespace

// The first three parameters share one type, so swapping two still compiles but sends requests to
// the wrong connector: the order is mode 5, 1, 6. A null connector is accepted here and noticed
// only when a request needs it.
PListClientConnector::PListClientConnector(std::shared_ptr<IClientConnector> mode5Connector,
                                           std::shared_ptr<IClientConnector> mode1Connector,
                                           std::shared_ptr<IClientConnector> mode6Connector,
                                           std::shared_ptr<IMeetingConnector> meetingConnector,
                                           std::shared_ptr<IInviteToRemoteControlConnector> inviteConnector,
                                           boost::weak_ptr<qxclientbase::IDispatcher> frontend)
    : m_mode5Connector(std::move(mode5Connector)), m_mode1Connector(std::move(mode1Connector)),
      m_mode6Connector(std::move(mode6Connector)), m_meetingConnector(std::move(meetingConnector)),
      m_inviteToRemoteControlConnector(std::move(inviteConnector)), m_frontend(std::move(frontend)),
      m_lifeToken(boost::make_shared<int>(0))
{
}

void PListClientConnector::ConnectWithConnectParams(const ParamsPtr& params, bool fillTargetSession, std::int32_t first,
                                                    std::int32_t third)
{
    // The connector receives an empty pointer as its second argument; everything else is as in the
    // long form.
    ConnectWithConnectParams(params, fillTargetSession, first, std::shared_ptr<void>(), third);
}

void PListClientConnector::ConnectWithConnectParams(const ParamsPtr& params, bool fillTargetSession, std::int32_t first,
                                                    const std::shared_ptr<void>& second, std::int32_t third)
{
    if (!params)
        return;
    // Runs before the connector is chosen and changes the caller's shared object in place, so a
    // request that finds no connector has been filled in all the same.
    PrepareConnectParams(params, fillTargetSession);
    const std::int32_t mode = params->connectionMode;
    std::shared_ptr<IClientConnector> chosen;
    switch (mode)
    {
    case kConnectionModeFive:
        chosen = m_mode5Connector;
        break;
    case kConnectionModeSix:
        chosen = m_mode6Connector;
        break;
    case kConnectionModeOne:
        chosen = m_mode1Connector;
        break;
    // An unknown mode leaves chosen empty and so logs twice: mode 3 gives this line and then the
    // one below with "connectionMode: 3". A known mode whose connector is null logs only the one
    // below.
    default:
        qxhelper::LogMessage(L"PListClientConnector::ConnectWithConnectParams: Wrong connection type",
                             qxhelper::LogLevelError);
        break;
    }
    if (chosen)
    {
        chosen->Connect(params, first, second, third);
        return;
    }
    qxhelper::LogFormat(boost::wformat(L"PListClientConnector::ConnectWithConnectParams: \t\t\tClientConnector not "
                                       L"available, connectionMode: %1%") %
                            mode,
                        qxhelper::LogLevelError);
}

void PListClientConnector::PrepareConnectParams(const ParamsPtr& params, bool fillTargetSession)
{
    if (!params)
        return;
    // One load serves the whole block: the local pointer keeps the data alive if ClearSessionData
    // runs meanwhile, and both session blocks come from the same account. Without a session the
    // blocks stay as the caller set them.
    if (const auto data = std::atomic_load(&m_sessionData))
    {
        // A target session the caller already named wins. The fill leaves targetSessionId at 0, so
        // preparing the same request again refills the block from the session of that moment.
        if (fillTargetSession && params->targetSessionId == 0)
        {
            auto& target = params->targetSession;
            // These are the running account's own session values, the same ones accountSession
            // gets below; kind and targetId are what this block adds.
            target.session = data->GetSessionSecret();
            target.sessionId = data->GetSessionId();
            target.accountId = data->GetAccountId();
            target.kind = kTargetSessionOfAccount;
            target.targetId = params->targetId;
        }
        auto& own = params->accountSession;
        own.present = true;
        own.accountId = data->GetAccountId();
        own.sessionId = data->GetSessionId();
        own.session = data->GetSessionSecret();
        const auto encryption = data->GetBuddyDataEncryption();
        // Without an encryption object the key is set to null, so a request prepared again cannot
        // keep the key of an earlier session.
        own.key = encryption ? encryption->GetAccountKey() : nullptr;
    }
    // Outside the session check, so a connection made without a running account is reported too.
    AddHadConnectionCallback(params);
}

void PListClientConnector::AddHadConnectionCallback(const ParamsPtr& params)
{
    // The request must not own the connector: a strong pointer in the callback would keep it alive
    // for as long as the request exists.
    const std::weak_ptr<PListClientConnector> weakSelf = shared_from_this();
    auto report = [weakSelf](unsigned int marrockId)
    {
        if (const auto self = weakSelf.lock())
            self->OnHadConnection(marrockId);
    };
    // The life token lets the wrapper see that the connector is gone, while the lock inside the
    // lambda keeps it alive during the call. The front-end dispatcher goes along because
    // OnHadConnection reads m_partnerList, which belongs to that thread.
    params->hadConnectionCallback = qxguibackend::ClientConnector::ClientConnectParams::HadConnectionCallback::Factory(
        m_frontend, boost::weak_ptr<void>(m_lifeToken), std::move(report),
        L"PListClientConnector::AddHadConnectionCallback");
}

void PListClientConnector::OnHadConnection(std::uint32_t marrockId) const
{
    // The list is looked up when the report arrives, not when the request was prepared, so a list
    // set in between gets the mark. With no list the report is dropped.
    const auto list = m_partnerList.lock();
    if (!list)
        return;
    qxpartnerlist::Detail::PListHadConnectionUpdater(list).UpdateHadConnectionForMarrockId(
        qxpartnerlist::PListMarrockID(marrockId));
}

void PListClientConnector::MeetingConnect(const std::shared_ptr<void>& first, std::uint32_t meetingId,
                                          const std::wstring& text, const std::shared_ptr<void>& second, bool firstFlag,
                                          bool secondFlag)
{
    if (!m_meetingConnector)
    {
        qxhelper::LogMessage(L"PListClientConnector::MeetingConnect: m_meetingConnector is null",
                             qxhelper::LogLevelError);
        return;
    }
    const std::wstring copy = text;
    m_meetingConnector->Connect(first, meetingId, copy, second, firstFlag, secondFlag);
}

void PListClientConnector::InviteToRemoteControl(const std::vector<ParamsPtr>& partners, int count,
                                                 InviteCallback callback)
{
    // Without a connector the callback runs on the caller's thread before this method returns, so
    // the caller must not hold a lock that its callback also takes.
    if (!m_inviteToRemoteControlConnector)
    {
        qxhelper::LogMessage(L"PListClientConnector::InviteToRemoteControl: m_inviteToRemoteControlConnector is null",
                             qxhelper::LogLevelError);
        // The caller hears of every invitation once, also of one that
        // could not start.
        if (callback)
            callback(InviteToRemoteControlErrorCode::Failed);
        return;
    }
    using Code = IInviteToRemoteControlConnector::InviteToRemoteControlErrorCode;
    // The lambda holds a copy of the callback and nothing of this object, so an answer that
    // arrives after the connector's end still reaches the caller.
    m_inviteToRemoteControlConnector->Invite(partners, count,
                                             [callback](Code code)
                                             {
                                                 if (!callback)
                                                     return;
                                                 // An outcome the caller has no name for counts as a
                                                 // failure rather than leaving it waiting.
                                                 callback(code == Code::Success
                                                              ? InviteToRemoteControlErrorCode::Success
                                                              : InviteToRemoteControlErrorCode::Failed);
                                             });
}

void PListClientConnector::SetPartnerList(const boost::shared_ptr<qxpartnerlist::IPartnerList>& list)
{
    // Held weakly: whoever sets the list has to keep it alive.
    m_partnerList = list;
}

void PListClientConnector::SetSessionData(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>& data)
{
    // Affects later preparations only; a request already prepared keeps the values copied into it.
    std::atomic_store(&m_sessionData, data);
}

void PListClientConnector::ClearSessionData()
{
    std::atomic_store(&m_sessionData, std::shared_ptr<const qxguibackend::Account::IAccountSessionData>());
}

} // namespace qxmodellocator

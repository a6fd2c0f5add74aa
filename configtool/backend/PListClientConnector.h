#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "configtool/backend/IPListClientConnector.h"

namespace qxclientbase
{
class IDispatcher;
} // namespace qxclientbase

namespace qxguibackend
{
namespace Account
{
class IAccountSessionData;
} // namespace Account
} // namespace qxguibackend

namespace qxpartnerlist
{
class IPartnerList;
} // namespace qxpartnerlist

namespace qxmodellocator
{

class IClientConnector;
class IMeetingConnector;
class IInviteToRemoteControlConnector;

// The partner list's connector. It completes each request with the data of
// the running session, adds a report that marks the list's computers of the
// Marrock ID connected to, and hands the request to the connector of its
// mode. A missing connector ends the request with a log line; an invitation
// then reports its failure.
class PListClientConnector : public IPListClientConnector, public std::enable_shared_from_this<PListClientConnector>
{
public:
    PListClientConnector(std::shared_ptr<IClientConnector> mode5Connector,
                         std::shared_ptr<IClientConnector> mode1Connector,
                         std::shared_ptr<IClientConnector> mode6Connector,
                         std::shared_ptr<IMeetingConnector> meetingConnector,
                         std::shared_ptr<IInviteToRemoteControlConnector> inviteConnector,
                         boost::weak_ptr<qxclientbase::IDispatcher> frontend);
    PListClientConnector(const PListClientConnector&) = delete;
    PListClientConnector& operator=(const PListClientConnector&) = delete;

    void ConnectWithConnectParams(const ParamsPtr& params, bool fillTargetSession, std::int32_t first,
                                  std::int32_t third) override;
    void ConnectWithConnectParams(const ParamsPtr& params, bool fillTargetSession, std::int32_t first,
                                  const std::shared_ptr<void>& second, std::int32_t third) override;
    void PrepareConnectParams(const ParamsPtr& params, bool fillTargetSession) override;
    void MeetingConnect(const std::shared_ptr<void>& first, std::uint32_t meetingId, const std::wstring& text,
                        const std::shared_ptr<void>& second, bool firstFlag, bool secondFlag) override;
    void InviteToRemoteControl(const std::vector<ParamsPtr>& partners, int count, InviteCallback callback) override;

    // On the front end: the list whose computers a connection report marks.
    void SetPartnerList(const boost::shared_ptr<qxpartnerlist::IPartnerList>& list);
    void SetSessionData(const std::shared_ptr<const qxguibackend::Account::IAccountSessionData>& data);
    void ClearSessionData();
    // Throws std::bad_weak_ptr unless the connector is owned by a shared
    // pointer.
    void AddHadConnectionCallback(const ParamsPtr& params);

private:
    void OnHadConnection(std::uint32_t marrockId) const;

    const std::shared_ptr<IClientConnector> m_mode5Connector;
    const std::shared_ptr<IClientConnector> m_mode1Connector;
    const std::shared_ptr<IClientConnector> m_mode6Connector;
    const std::shared_ptr<IMeetingConnector> m_meetingConnector;
    const std::shared_ptr<IInviteToRemoteControlConnector> m_inviteToRemoteControlConnector;
    // Atomic loads and stores only: written by the account's processing,
    // read on the caller's thread.
    std::shared_ptr<const qxguibackend::Account::IAccountSessionData> m_sessionData;
    // Front end only.
    boost::weak_ptr<qxpartnerlist::IPartnerList> m_partnerList;
    const boost::weak_ptr<qxclientbase::IDispatcher> m_frontend;
    // The callback wrappers track the connector's life through this token,
    // which dies with it.
    const boost::shared_ptr<int> m_lifeToken;
};

} // namespace qxmodellocator

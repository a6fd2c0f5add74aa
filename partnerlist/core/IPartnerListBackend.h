#pragma once

#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/threads/IDispatcher.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

class IPartnerList;

namespace Detail
{

class IPListComputerBackend;
class IPListContactBackend;
class IPListContactComputerBackend;
class IPListGroupBackend;

// The partner list as the received-command handler and the account client
// reach it: the session's life cycle, the server's pushes and the backend
// side of the elements. Everything here runs on the list's backend
// dispatcher, except where a comment says otherwise.
class IPartnerListBackend
{
public:
    using CommandPtr = boost::shared_ptr<const qxhelper::BCommand>;

    virtual ~IPartnerListBackend() = default;

    virtual void SendChangedGroupExpandedFlags() = 0;
    virtual void NotifyComputersOfSessionChange() = 0;
    // Applies the buddy list of the final login answer (type 20).
    virtual void HandleSessionStartCommand(const qxhelper::BCommand& command) = 0;

    virtual void AddNotifications() = 0;
    virtual void RemoveNotifications() = 0;
    virtual void RemoveNotifications(const std::vector<std::uint32_t>& ids) = 0;

    virtual boost::shared_ptr<IPListGroupBackend> GetBackendGroup(PListGroupID id) const = 0;
    virtual boost::shared_ptr<IPListContactBackend> GetBackendContact(PListContactID id) const = 0;
    virtual boost::shared_ptr<IPListComputerBackend> GetBackendComputer(PListComputerID id) const = 0;
    virtual std::vector<boost::shared_ptr<IPListComputerBackend>> GetBackendComputersByMarrockID(
        const PListMarrockID& marrockId) const = 0;
    virtual std::vector<boost::shared_ptr<IPListContactBackend>> GetBackendContactsByAccountID(
        PListAccountID accountId) const = 0;

    // Pushes of the server (types 11, 14, 8, 7, 6/111, 10/112, 19, 9).
    virtual void ReceivedMoveBuddy(const CommandPtr& command) = 0;
    virtual void ReceivedDeleteGroup(const CommandPtr& command) = 0;
    virtual void ReceivedBuddyList(const CommandPtr& command) = 0;
    virtual void ReceivedDeleteBuddy(const qxhelper::BCommand& command) = 0;
    virtual void ReceivedAddBuddy(const qxpartnerlistparser::ParseListResult& parsed) = 0;
    virtual void ReceivedAddGroup(const qxhelper::BCommand& command) = 0;
    virtual void IgnoreReceivedCommand(const CommandPtr& command) = 0;
    virtual void ReceivedContactComputerOnline(const qxhelper::BCommand& command, std::uint32_t state) = 0;
    virtual void ReceivedContactComputerOffline(const PListContactComputerID& id, std::uint32_t state) = 0;

    virtual void Dispose() = 0;
    virtual bool IsDisposed() const = 0;
    virtual bool HasAccountSessionData() const = 0;
    virtual std::uint32_t GetSessionId() const = 0;
    virtual bool IsSessionConnected() const = 0;
    // Called by the account client whenever a session starts.
    virtual void InitAccountSession() = 0;

    virtual std::vector<boost::shared_ptr<IPListContactComputerBackend>> GetBackendContactComputersByNumber(
        std::uint32_t number) const = 0;
    virtual boost::shared_ptr<IPListContactComputerBackend> GetBackendContactComputer(
        const PListContactComputerID& id) const = 0;
    virtual boost::shared_ptr<qxclientbase::IDispatcher> GetBackendDispatcher() const = 0;
    virtual boost::shared_ptr<IPartnerList> GetSelf() = 0;
    // Whether the handler should keep a received command back instead of
    // passing it on: never, here.
    virtual bool ShouldRecordCommand(const qxhelper::BCommand& command) const = 0;
};

} // namespace Detail
} // namespace qxpartnerlist

#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/commands/CommandWire.h"
#include "foundation/locks/Mutex.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/IpcCommandHandler.h"
#include "partnerlist/core/IPartnerListBackend.h"

namespace qxpartnerlist
{
namespace Detail
{

// Takes the partner-list commands the server pushes (class 3) from the IPC
// object, checks them against the current session on the list's backend
// dispatcher and hands each to the list or to the element it names.
class PartnerListCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase,
                                  public std::enable_shared_from_this<PartnerListCommandHandler>
{
public:
    static constexpr std::int32_t Priority = 4;

    // Makes the handler and registers it with the IPC object at once.
    static std::shared_ptr<PartnerListCommandHandler> Create(
        const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc);

    // Kept weakly: a list that is gone takes no more commands.
    void SetPartnerList(const boost::shared_ptr<IPartnerListBackend>& list);

    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

private:
    boost::shared_ptr<IPartnerListBackend> LockPartnerList() const;
    bool PreconditionFulfilled(const boost::shared_ptr<IPartnerListBackend>& list,
                               const qxhelper::BCommand& command) const;
    void DispatchReceivedCommand(const boost::shared_ptr<IPartnerListBackend>& list,
                                 const qxhelper::BCommandPtr& command) const;

    // The account client binds the list while the link may already be
    // handing over commands on its own thread.
    mutable qxhelper::Mutex m_listLock;
    boost::weak_ptr<IPartnerListBackend> m_list QX_GUARDED_BY(m_listLock);
};

} // namespace Detail
} // namespace qxpartnerlist

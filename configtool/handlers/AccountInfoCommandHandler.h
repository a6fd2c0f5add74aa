#pragma once

#include <cstdint>
#include <memory>

#include "ipc/link/IpcCommandHandler.h"

namespace qxmodellocator
{
class IBackendRoot;

namespace Detail
{

// Answers the peers' questions about the account of this process: the
// account-info request (Control 37), always with an empty account, and the
// account query (class 2 type 33) with the account's id, display name and
// company. Account data goes out, so only requests from peers the device
// service announced are taken, and the info answer goes only to announced
// process types. The work runs on the front-end dispatcher.
class AccountInfoCommandHandler : public qxinterprocessbase::IpcCommandHandlerBase,
                                  public std::enable_shared_from_this<AccountInfoCommandHandler>
{
public:
    // Makes the handler and registers it with the IPC object.
    static std::shared_ptr<AccountInfoCommandHandler> Create(
        const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc, const std::weak_ptr<IBackendRoot>& root);

    AccountInfoCommandHandler(const std::weak_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
                              const std::weak_ptr<IBackendRoot>& root);

    bool HandleIpcCommand(const qxhelper::BCommandPtr& command) override;
    void GetHandledCommands(qxinterprocessbase::HandledCommands& commands) override;

    // The two jobs, run on the front-end dispatcher.
    void HandleAccountInfoRequest(const qxhelper::BCommandPtr& request);
    void HandleAccountQueryCmd(const qxhelper::BCommandPtr& query);

    // Parameter 6 of the query as the answer's client type.
    static std::uint32_t MapClientType(std::uint32_t queried);

private:
    bool IsAcceptable(const qxhelper::BCommand& command) const;

    std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    std::weak_ptr<IBackendRoot> m_root;
};

} // namespace Detail
} // namespace qxmodellocator

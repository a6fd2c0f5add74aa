#include "account/handlers/CommandResponseHandler.h"

namespace qxguibackend
{
namespace Detail
{

std::shared_ptr<CommandResponseHandler> CommandResponseHandler::Create(
    const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc,
    boost::shared_ptr<qxclientbase::IDispatcher> dispatcher, std::shared_ptr<qxhelper::IDeadlineTimerFactory> timers)
{
    std::shared_ptr<CommandResponseHandler> handler(
        new CommandResponseHandler(std::move(dispatcher), std::move(timers)));
    RegisterForCommands(handler, ipc);
    return handler;
}

CommandResponseHandler::CommandResponseHandler(boost::shared_ptr<qxclientbase::IDispatcher> dispatcher,
                                               std::shared_ptr<qxhelper::IDeadlineTimerFactory>)
    : m_dispatcher(std::move(dispatcher)), m_epoch(std::make_shared<std::atomic<std::uint64_t>>(0))
{
}

CommandResponseHandler::~CommandResponseHandler() = default;

void CommandResponseHandler::RegisterRequest(std::uint32_t, std::uint8_t, AnswerCallback, ErrorCallback,
                                             FailureCallback)
{
}

bool CommandResponseHandler::HandleIpcCommand(const qxhelper::BCommandPtr&) { return true; }

void CommandResponseHandler::GetHandledCommands(qxinterprocessbase::HandledCommands&) {}

void CommandResponseHandler::HandleSecureNetworkResponse(const boost::system::error_code&, const qxhelper::BCommand&,
                                                         SecureAnswerCallback, SecureErrorCallback)
{
}

boost::signals2::connection CommandResponseHandler::ConnectPendingChangesTimeout(TimeoutHandler handler)
{
    return m_timeoutSignal.connect(std::move(handler));
}

void CommandResponseHandler::ClearPendingRequests() {}

std::size_t CommandResponseHandler::PendingCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pending.size();
}

} // namespace Detail
} // namespace qxguibackend

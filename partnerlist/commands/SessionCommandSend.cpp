/*
 * Makes the two errors that session commands raise themselves, and passes a command with its three
 * continuations on to the sender held by the dependency object.
 */
#include "partnerlist/commands/SessionCommandSend.h"

namespace qxpartnerlist
{
namespace Detail
{

qxguibackend::ErrorCode NoAnswerInTimeError()
{
    return qxguibackend::ErrorCode(2, qxguibackend::ErrorCode::CategoryBackend);
}

qxguibackend::ErrorCode SendRefusedError()
{
    return qxguibackend::ErrorCode(6, qxguibackend::ErrorCode::CategoryBackend, L"could not be handed to the sender");
}

bool SendSessionCommand(const Dependency::PListDependency& dependency, qxhelper::BCommand& command,
                        const SessionAnswerCallback& onAnswer, const SessionErrorCallback& onError,
                        const SessionTimeoutCallback& onTimeout)
{
    // The local shared_ptr keeps the sender alive for the whole call; a null one short-circuits to
    // false before it is dereferenced.
    const std::shared_ptr<IPListCommandSender> sender = dependency.GetCommandSender();
    return sender && sender->SendSessionBuddyCommand(command, onAnswer, onError, onTimeout);
}

} // namespace Detail
} // namespace qxpartnerlist

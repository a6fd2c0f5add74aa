#pragma once

#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "partnerlist/core/IPListCommandSender.h"
#include "partnerlist/core/PListDependency.h"

// What the partner list's session commands share: the one door to the sender
// and the errors they make themselves.

namespace qxpartnerlist
{
namespace Detail
{

// Category 1, id 2, no message: the server did not answer in time.
qxguibackend::ErrorCode NoAnswerInTimeError();

// Category 1, id 6: the command never left (no account logged in, or no
// sender). Without it a refused command would leave its caller waiting for
// ever, since the sender runs none of the continuations then.
qxguibackend::ErrorCode SendRefusedError();

// Hands a session command to the bundle's command sender. False when the
// bundle has no sender or the sender refused it; then none of the
// continuations ever runs and the caller owes its own caller the outcome.
bool SendSessionCommand(const Dependency::PListDependency& dependency, qxhelper::BCommand& command,
                        const SessionAnswerCallback& onAnswer, const SessionErrorCallback& onError,
                        const SessionTimeoutCallback& onTimeout);

} // namespace Detail
} // namespace qxpartnerlist

#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "partnerlist/commands/SessionChangeCommand.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

// Gives a group that reached the list without a key a fresh one: the key
// ring creates it and keeps it under the group id at once (the group's
// members are encrypted with it from then on, answered or not), and the key,
// wrapped with the account key, goes to the server as type 93 {89, 17}.
// Made with make_shared and started once; the posted step and the sender's
// continuations keep it alive. Every Start ends in exactly one outcome.
class RequestSetGroupKeyCommand : public SessionChangeCommand<RequestSetGroupKeyCommand>
{
public:
    // Throws std::invalid_argument without a dependency.
    RequestSetGroupKeyCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                              const boost::shared_ptr<Completion>& completion, const PListGroupID& groupId);

    // Start (runs SendRequestSetGroupKey on the backend dispatcher) and the
    // sender's continuations OnAnswer, OnError and OnTimeout come from
    // SessionChangeCommand.
    void SendRequestSetGroupKey();

private:
    friend class SessionChangeCommand<RequestSetGroupKeyCommand>;

    void Send() { SendRequestSetGroupKey(); }

    const boost::shared_ptr<Completion> m_completion;
    const PListGroupID m_groupId;
};

} // namespace Detail
} // namespace qxpartnerlist

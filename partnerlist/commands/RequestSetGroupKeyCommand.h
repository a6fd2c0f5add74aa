#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/AsyncOperation.h"
#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommandPtr.h"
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
class RequestSetGroupKeyCommand : public boost::enable_shared_from_this<RequestSetGroupKeyCommand>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<qxguibackend::Success, qxguibackend::ErrorCode>;
    using Operation = qxguibackend::AsyncOperation<qxguibackend::Success, qxguibackend::ErrorCode>;

    // Throws std::invalid_argument without a dependency.
    RequestSetGroupKeyCommand(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                              const boost::shared_ptr<Completion>& completion, const PListGroupID& groupId);

    // Runs SendRequestSetGroupKey on the backend dispatcher.
    void Start();
    void SendRequestSetGroupKey();

    void OnAnswer(const qxhelper::BCommandPtr& answer, const std::wstring& text);
    void OnError(const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error);
    void OnTimeout(std::uint8_t commandType);

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<Completion> m_completion;
    const PListGroupID m_groupId;
    const boost::shared_ptr<Operation> m_operation;
};

} // namespace Detail
} // namespace qxpartnerlist

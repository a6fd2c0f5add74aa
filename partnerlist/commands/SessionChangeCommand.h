#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/AsyncOperation.h"
#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "account/async/Success.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "partnerlist/commands/SessionCommandSend.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

// The life of a command that changes one thing of the list on the server and
// waits for the server's word: it owns the operation that reports to the
// caller, runs Derived::Send on the backend dispatcher, and turns the
// sender's three continuations into exactly one outcome (the answer into the
// result, an error unchanged, no answer into NoAnswerInTimeError). Derived
// builds its command in Send and hands it to SendAndReport; a send the sender
// refuses ends in SendRefusedError, as no continuation would ever run.
//
// Result is what a successful answer reports: Success, or whatever Derived
// gives back from AnswerResult() (e.g. the encrypted bytes the entry keeps).
// Derived declares this base a friend so that Send and AnswerResult can stay
// private. Made with make_shared and started once.
template <typename Derived, typename Result = qxguibackend::Success>
class SessionChangeCommand : public boost::enable_shared_from_this<Derived>
{
public:
    using Completion = qxguibackend::AsyncOperationCB<Result, qxguibackend::ErrorCode>;
    using Operation = qxguibackend::AsyncOperation<Result, qxguibackend::ErrorCode>;

    // Runs Derived::Send on the backend dispatcher.
    void Start()
    {
        const boost::shared_ptr<Derived> self = this->shared_from_this();
        m_operation->DoAsyncWork(self, [self](const boost::shared_ptr<Operation>&) { self->Send(); });
    }

    void OnAnswer(const qxhelper::BCommandPtr&, const std::wstring&)
    {
        if constexpr (std::is_same_v<Result, qxguibackend::Success>)
            m_operation->OnResult(qxguibackend::Success());
        else
            m_operation->OnResult(static_cast<const Derived&>(*this).AnswerResult());
    }

    void OnError(const qxhelper::BCommandPtr&, const qxguibackend::ErrorCode& error) { m_operation->OnError(error); }

    void OnTimeout(std::uint8_t) { m_operation->OnError(NoAnswerInTimeError()); }

protected:
    // Throws std::invalid_argument "<commandName>: no dependency" without a
    // dependency, before anything else is made.
    SessionChangeCommand(const char* commandName, const boost::shared_ptr<Dependency::PListDependency>& dependency,
                         const boost::shared_ptr<Completion>& completion)
        : m_dependency(dependency),
          m_operation(boost::make_shared<Operation>(completion, BackendOf(commandName, dependency)))
    {
    }

    ~SessionChangeCommand() = default;

    // Hands the command to the sender with this command's continuations.
    void SendAndReport(qxhelper::BCommand& command)
    {
        const boost::shared_ptr<Derived> self = this->shared_from_this();
        const bool handed = SendSessionCommand(
            *m_dependency, command,
            [self](const qxhelper::BCommandPtr& answer, const std::wstring& text) { self->OnAnswer(answer, text); },
            [self](const qxhelper::BCommandPtr& answer, const qxguibackend::ErrorCode& error)
            { self->OnError(answer, error); },
            [self](std::uint8_t commandType) { self->OnTimeout(commandType); });
        if (!handed)
            m_operation->OnError(SendRefusedError());
    }

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<Operation> m_operation;

private:
    static boost::shared_ptr<qxclientbase::IDispatcher> BackendOf(
        const char* commandName, const boost::shared_ptr<Dependency::PListDependency>& dependency)
    {
        if (!dependency)
            throw std::invalid_argument(std::string(commandName) + ": no dependency");
        return dependency->GetBackendDispatcher();
    }
};

} // namespace Detail
} // namespace qxpartnerlist

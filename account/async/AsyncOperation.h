#pragma once

#include <functional>
#include <stdexcept>
#include <utility>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "account/async/AsyncOperationCB.h"
#include "account/async/ErrorCode.h"
#include "foundation/threads/IDispatcher.h"

namespace qxguibackend
{

// The backend's side of one pending operation: runs the operation's work on
// the backend object's dispatcher and forwards the outcome to the caller's
// completion object (which moves it to the caller's dispatcher). Must be
// owned by a boost::shared_ptr before DoAsyncWork is called.
template <typename T, typename Error = ErrorCode>
class AsyncOperation : public boost::enable_shared_from_this<AsyncOperation<T, Error>>
{
public:
    using Completion = AsyncOperationCB<T, Error>;
    using Work = std::function<void(const boost::shared_ptr<AsyncOperation>&)>;

    // The completion may be empty (nobody listens). A work dispatcher is
    // required: without one the work could never run and the caller would
    // wait for ever.
    AsyncOperation(boost::shared_ptr<Completion> completion, boost::shared_ptr<qxclientbase::IDispatcher> workDispatcher)
        : m_completion(std::move(completion)), m_workDispatcher(std::move(workDispatcher))
    {
        if (!m_workDispatcher)
            throw std::invalid_argument("AsyncOperation: no work dispatcher");
    }
    virtual ~AsyncOperation() = default;

    // Posts work(this operation) to the work dispatcher. The posted closure
    // keeps the owner (any shared pointer, usually the backend object) and
    // the operation alive until the work has run; the owner is not tested
    // then. Throws boost::bad_weak_ptr, posting nothing, when no shared
    // pointer owns the operation.
    template <typename Owner>
    void DoAsyncWork(const Owner& owner, Work work)
    {
        boost::shared_ptr<AsyncOperation> self = this->shared_from_this();
        m_workDispatcher->Post([owner, work = std::move(work), self = std::move(self)]() { work(self); });
    }

    void OnResult(const T& value) const
    {
        if (m_completion)
            m_completion->OnResult(value);
    }
    void OnError(const Error& error) const
    {
        if (m_completion)
            m_completion->OnError(error);
    }

private:
    const boost::shared_ptr<Completion> m_completion;
    const boost::shared_ptr<qxclientbase::IDispatcher> m_workDispatcher;
};

} // namespace qxguibackend

#pragma once

#include <atomic>
#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "account/async/ErrorCode.h"
#include "account/async/ResultAndErrorCallback.h"
#include "account/async/Success.h"
#include "foundation/threads/IDeadlineTimer.h"
#include "foundation/threads/IDeadlineTimerFactory.h"
#include "foundation/threads/IDispatcher.h"
#include "foundation/locks/Mutex.h"

namespace qxpartnerlist
{
namespace Detail
{

// The caller's callback of one device assignment. The assignment runs
// through many hands (the assignment command, the manager-added packet, the
// manager synchronisation, the had-connection change, the management
// information); whichever ends it first answers the caller, every later
// outcome is dropped. When nothing has answered within the bound, the
// caller hears a time-out on the GUI dispatcher: the assignment never leaves
// the configuration tool waiting for a packet that does not come. An answer
// that goes unanswered (every step that held it has let go, as when the
// computer has gone) tells the caller so on the GUI dispatcher.
class PListAssignmentAnswer : public qxguibackend::ResultAndErrorCallback<qxguibackend::Success>,
                              public boost::enable_shared_from_this<PListAssignmentAnswer>
{
public:
    using Caller = boost::shared_ptr<qxguibackend::ResultAndErrorCallback<qxguibackend::Success>>;

    PListAssignmentAnswer(Caller caller, const boost::shared_ptr<qxclientbase::IDispatcher>& gui);
    ~PListAssignmentAnswer() override;

    // Starts the bound. Without timers (the io service has gone) there is
    // none.
    void StartBound(const std::shared_ptr<qxhelper::IDeadlineTimerFactory>& timers,
                    const boost::posix_time::time_duration& bound);

    // On whatever thread the reporter delivers (the GUI dispatcher, but for
    // the feature errors); only the first of all calls reaches the caller.
    void OnResult(qxguibackend::Success value) override;
    void OnError(const qxguibackend::ErrorCode& error) override;

    bool IsAnswered() const { return m_answered.load(); }

    // What the caller hears when the bound passes, and when the answer is
    // dropped unanswered.
    static qxguibackend::ErrorCode TimedOut();
    static qxguibackend::ErrorCode Dropped();

private:
    // True for the first answer only; stops the bound.
    bool Claim();

    const Caller m_caller;
    const boost::weak_ptr<qxclientbase::IDispatcher> m_gui;
    std::atomic<bool> m_answered{false};
    qxhelper::Mutex m_timerMutex;
    boost::shared_ptr<qxhelper::IDeadlineTimer> m_timer QX_GUARDED_BY(m_timerMutex);
};

} // namespace Detail
} // namespace qxpartnerlist

/*
 * Keeps one shared hub in a mutex-guarded state and routes each raised event to the signal stored
 * for its type. Connecting creates that signal on demand under the writer lock, while raising only
 * looks it up under the reader lock. Once destruction is marked, no new hub is made.
 */
#include "foundation/threads/CEventHub.h"

#include <boost/make_shared.hpp>

#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxshared
{
namespace
{
struct HubState
{
    qxhelper::Mutex mutex;
    bool created QX_GUARDED_BY(mutex) = false;
    boost::shared_ptr<CEventHub> hub QX_GUARDED_BY(mutex);
    bool destroyed QX_GUARDED_BY(mutex) = false;
};

// Never destroyed, so that a late raise during static destruction finds an
// empty pointer rather than a destroyed one.
HubState& State()
{
    static HubState* state = new HubState;
    return *state;
}
} // namespace

boost::shared_ptr<CEventHub> CEventHub::GetInstance()
{
    HubState& state = State();
    qxhelper::MutexLock guard(state.mutex);
    if (!state.created && !state.destroyed)
    {
        state.hub = boost::shared_ptr<CEventHub>(new CEventHub);
        state.created = true;
    }
    return state.hub;
}

void CEventHub::DestroyInstance()
{
    HubState& state = State();
    // Declared before the writer lock below, so it is released after it: the hub owns that lock
    // and must not die while it is held.
    boost::shared_ptr<CEventHub> hub;
    {
        qxhelper::MutexLock guard(state.mutex);
        state.destroyed = true;
        hub.swap(state.hub);
    }
    if (!hub)
        return;
    qxhelper::WriterLock wait(hub->m_lock);
}

boost::signals2::connection CEventHub::ConnectEvent(eEventType type, const Signal::slot_type& slot)
{
    qxhelper::WriterLock lock(m_lock);
    boost::shared_ptr<Signal>& signal = m_signals[type];
    if (!signal)
        signal = boost::make_shared<Signal>();
    return signal->connect(slot);
}

void CEventHub::RaiseEvent(eEventType type, const boost::shared_ptr<CEventProperties>& properties)
{
    // This copy keeps the signal alive after the lock is released, so a slot may itself call
    // ConnectEvent, which needs the writer lock, without deadlocking.
    boost::shared_ptr<Signal> signal;
    {
        qxhelper::ReaderLock lock(m_lock);
        auto it = m_signals.find(type);
        if (it != m_signals.end())
            signal = it->second;
    }
    if (signal)
        (*signal)(type, properties);
}

} // namespace qxshared

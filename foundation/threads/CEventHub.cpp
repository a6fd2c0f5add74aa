#include "foundation/threads/CEventHub.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

namespace qxshared
{
namespace
{
struct HubState
{
    bool created = false;
    boost::mutex mutex;
    boost::shared_ptr<CEventHub> hub;
    bool destroyed = false;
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
    boost::lock_guard<boost::mutex> guard(state.mutex);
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
    boost::shared_ptr<CEventHub> hub;
    {
        boost::lock_guard<boost::mutex> guard(state.mutex);
        state.destroyed = true;
        hub.swap(state.hub);
    }
    if (!hub)
        return;
    boost::unique_lock<boost::shared_mutex> wait(hub->m_lock);
}

boost::signals2::connection CEventHub::ConnectEvent(eEventType type, const Signal::slot_type& slot)
{
    boost::unique_lock<boost::shared_mutex> lock(m_lock);
    boost::shared_ptr<Signal>& signal = m_signals[type];
    if (!signal)
        signal = boost::make_shared<Signal>();
    return signal->connect(slot);
}

void CEventHub::RaiseEvent(eEventType type, const boost::shared_ptr<CEventProperties>& properties)
{
    boost::shared_ptr<Signal> signal;
    {
        boost::shared_lock<boost::shared_mutex> lock(m_lock);
        auto it = m_signals.find(type);
        if (it != m_signals.end())
            signal = it->second;
    }
    if (signal)
        (*signal)(type, properties);
}

} // namespace qxshared

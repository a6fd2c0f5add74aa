#pragma once

#include <cstdint>
#include <map>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "foundation/threads/CEventProperties.h"
#include "foundation/locks/SharedMutex.h"

namespace qxshared
{

using eEventType = std::int32_t;

// The process-wide switchboard for numbered events. Handlers run on the
// raising thread, outside the hub's lock.
class CEventHub
{
public:
    using Signal = boost::signals2::signal<void(eEventType, const boost::shared_ptr<CEventProperties>&)>;

    // Made on the first call; empty for good once DestroyInstance has run.
    static boost::shared_ptr<CEventHub> GetInstance();
    // Lets a raise still inside its look-up finish, then drops the hub.
    static void DestroyInstance();

    // Subscribes to one event type; the slot runs on the raising thread.
    boost::signals2::connection ConnectEvent(eEventType type, const Signal::slot_type& slot);

    // An event type without a signal is ignored.
    void RaiseEvent(eEventType type, const boost::shared_ptr<CEventProperties>& properties);

private:
    qxhelper::SharedMutex m_lock;
    std::map<eEventType, boost::shared_ptr<Signal>> m_signals QX_GUARDED_BY(m_lock);
    std::map<eEventType, std::map<std::int32_t, boost::signals2::connection>> m_connections QX_GUARDED_BY(m_lock);
};

} // namespace qxshared

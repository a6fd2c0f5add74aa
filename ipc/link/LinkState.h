#pragma once

#include <cstdint>
#include <memory>

#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{
class CProcessConnector;
}

namespace qxinterprocessbase
{

// What the link knows of its own progress, under one lock: a decision that
// takes two of the values (the state and the connector, the state and
// whether the link was stopped, the state and whether the service is known
// to run) sees them as they were together, and a change of several (the
// start, the link coming up) is seen by nobody half done. The lock is the
// innermost one of the link: it is held only to copy or change these fields,
// never across a call (the connector is copied under it, never called).
class LinkState
{
public:
    enum State : std::int32_t
    {
        StateIdle = 0,
        StateConnecting = 1,
        // Authenticating, and announcing once the service proved itself.
        StateAuthenticating = 2,
        // Every running process answered the announcement.
        StateInitialized = 3,
    };

    struct Snapshot
    {
        State state = StateIdle;
        // The connection of the current connect, replaced as a whole; empty
        // while there is none.
        std::shared_ptr<qxhelper::CProcessConnector> connector;
        std::uint16_t tcpPort = 0;
        // The caller of InitIPC knows the service to run, or an
        // authentication message came over TCP since.
        bool serviceRunning = false;
        std::int32_t initTimeoutSeconds = 4;
        // From the first retry until the link is initialized again.
        bool reconnecting = false;
        // Set once: later reasons are ignored.
        std::int32_t disconnectReason = 0;
        // StopCommunication ran since the last InitIPC: nothing reconnects.
        bool stopped = false;
        // CancelInitIPC ran: InitIPC returns false, the one waiting now and
        // every later one.
        bool cancelled = false;
    };

    Snapshot Get() const
    {
        qxhelper::MutexLock lock(m_mutex);
        return m_fields;
    }

    // Runs change on the fields under the lock and answers them as they are
    // afterwards. change only reads and writes the fields.
    template <typename Change>
    Snapshot Update(Change&& change)
    {
        qxhelper::MutexLock lock(m_mutex);
        change(m_fields);
        return m_fields;
    }

private:
    mutable qxhelper::Mutex m_mutex;
    Snapshot m_fields QX_GUARDED_BY(m_mutex);
};

} // namespace qxinterprocessbase

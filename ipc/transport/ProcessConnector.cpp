/*
 * Common base of the connectors: it guards the owner's event function, sorts socket errors into
 * broken or not, and supplies do-nothing flow control for connectors without a socket.
 */
#include "ipc/transport/ProcessConnector.h"

#include "foundation/system/CompiledValues.h"
#include "foundation/locks/MutexLock.h"

namespace qxhelper
{

CProcessConnector::CProcessConnector(EventFunction eventFunction) : m_eventFunction(std::move(eventFunction)) {}

CProcessConnector::~CProcessConnector() = default;

CProcessConnector::ProcessConnectorType CProcessConnector::GetConnectorType() const
{
    return static_cast<ProcessConnectorType>(GetBaseConnectorType());
}

bool CProcessConnector::IsBrokenConnectionError(int error) const
{
    switch (error)
    {
    case 103: // connection aborted
    case 104: // connection reset by peer
    case 108: // transport endpoint shut down
        return true;
    case 111: // connection refused: broken only while the service is known to run
        // The flag starts false, so a refusal counts as an ordinary failed connect until a derived
        // class sets it.
        return m_refusedMeansBroken.load();
    default:
        return false;
    }
}

void CProcessConnector::HoldReading() {}

void CProcessConnector::ResumeReading() {}

std::uint64_t CProcessConnector::GetBufferedBytes()
{
    return 0;
}

CProcessConnector::EventFunction CProcessConnector::GetEventFunction() const
{
    // The caller gets a copy to run after the lock is released, which a concurrent take cannot
    // empty.
    qxhelper::MutexLock lock(m_eventMutex);
    return m_eventFunction;
}

CProcessConnector::EventFunction CProcessConnector::TakeEventFunction()
{
    qxhelper::MutexLock lock(m_eventMutex);
    EventFunction taken = std::move(m_eventFunction);
    // A moved-from std::function has an unspecified value; clearing it guarantees that a second
    // taker gets an empty function.
    m_eventFunction = nullptr;
    return taken;
}

} // namespace qxhelper

/*
 * Sends commands through the connector while the link is up and otherwise stores copies of them,
 * up to a bound on count and bytes, until Flush sends them out. One mutex covers the up test, the
 * storing and the flush.
 */
#include "ipc/link/LinkSendQueue.h"

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"

namespace qxinterprocessbase
{

LinkSendQueue::Outcome LinkSendQueue::SendOrKeep(const qxhelper::BCommand& command, const UpConnector& upConnector)
{
    qxhelper::MutexLock lock(m_mutex);
    if (const std::shared_ptr<qxhelper::CProcessConnector> connector = upConnector())
    {
        connector->Send(command);
        return Sent;
    }
    const std::uint64_t bytes = command.GetSerializedSize();
    // The byte bound is inclusive: a command that brings the total to exactly MaxBytes is kept,
    // one byte more is refused. Refusal leaves the queue as it was.
    if (m_commands.size() >= MaxCommands || m_bytes + bytes > MaxBytes)
    {
        if (!m_overflowTold)
            qxhelper::LogFormat(boost::wformat(L"LinkSendQueue::SendOrKeep(): %1% commands (%2% bytes) wait for "
                                               L"the link, over its bound: %3% and later ones dropped") %
                                    m_commands.size() % m_bytes % command.GetClassAndTypeText(),
                                qxhelper::LogLevelError);
        m_overflowTold = true;
        return Refused;
    }
    m_commands.push_back(command);
    m_bytes += bytes;
    return Kept;
}

void LinkSendQueue::Flush(const std::shared_ptr<qxhelper::CProcessConnector>& connector,
                          const std::function<void()>& opening)
{
    qxhelper::MutexLock lock(m_mutex);
    // A sender waiting for the lock meanwhile asks upConnector only after the flush, so its
    // command follows the kept ones.
    opening();
    if (!m_commands.empty())
        qxhelper::LogFormat(boost::wformat(L"InterProcess: Sending %1% queued command(s).") % m_commands.size(),
                            qxhelper::LogLevelVerbose);
    for (const qxhelper::BCommand& kept : m_commands)
        connector->Send(kept);
    m_commands.clear();
    m_bytes = 0;
    m_overflowTold = false;
}

} // namespace qxinterprocessbase

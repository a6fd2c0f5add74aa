#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "foundation/commands/BCommand.h"
#include "foundation/locks/Mutex.h"
#include "ipc/transport/ProcessConnector.h"
#include "ipc/transport/TcpProcessConnector.h"

namespace qxinterprocessbase
{

// The commands sent while the link is not up, waiting in order for the
// moment it is. Whether a command goes out at once or waits is decided under
// the queue's lock, which the flush holds too: nothing overtakes the commands
// kept before it. Bounded by the same numbers as the connector's own queue of
// frames not yet written, so that a link that never comes up does not make
// the tool keep everything it sends.
class LinkSendQueue
{
public:
    static constexpr std::size_t MaxCommands = qxhelper::CTcpProcessConnector::MaxOutgoingFrames;
    static constexpr std::uint64_t MaxBytes = qxhelper::CTcpProcessConnector::MaxOutgoingBytes;

    enum Outcome
    {
        Sent,
        Kept,
        // Over a bound: neither sent nor kept.
        Refused,
    };

    // Asked under the lock: the connector to send through when the link is
    // up, else empty.
    using UpConnector = std::function<std::shared_ptr<qxhelper::CProcessConnector>()>;

    Outcome SendOrKeep(const qxhelper::BCommand& command, const UpConnector& upConnector);

    // Under the lock: runs opening (the link switches to up), then sends the
    // kept commands through the connector in order and forgets them.
    void Flush(const std::shared_ptr<qxhelper::CProcessConnector>& connector, const std::function<void()>& opening);

private:
    qxhelper::Mutex m_mutex;
    std::deque<qxhelper::BCommand> m_commands QX_GUARDED_BY(m_mutex);
    std::uint64_t m_bytes QX_GUARDED_BY(m_mutex) = 0;
    // The bound is told once per time it is reached, not once per command.
    bool m_overflowTold QX_GUARDED_BY(m_mutex) = false;
};

} // namespace qxinterprocessbase

#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "foundation/locks/Mutex.h"

namespace qxgui
{

// The pauses between the reconnects of a link that broke after it had been
// up. A service that accepts the handshake and drops the link right after it
// would otherwise be reconnected to four times a second for as long as the
// tool runs; the pauses grow instead, to a bound short enough that a change
// the user waits for still goes out soon after the service is back.
//
// A loss lasts until the link has stayed up for the settle time: a link that
// breaks again before that continues the same loss (the pauses keep growing
// and the user is not told again); one that breaks later is a new loss and
// starts from the first pause. The clock is a parameter, so that the growth
// and the settling can be watched without waiting for them.
class ReconnectBackoff
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Pauses
    {
        std::chrono::milliseconds first{250};
        std::chrono::milliseconds longest{4000};
        std::chrono::milliseconds settle{10000};
    };

    ReconnectBackoff();
    ReconnectBackoff(const Pauses& pauses, Clock clock);

    // The link is initialized (again). True when this ends a loss: the link
    // was rebuilt.
    bool OnLinkUp();
    // The initialized link broke. True when this is a new loss, which the
    // user is told of; false while an earlier loss is not over, and for a
    // second report of the same break.
    bool OnLinkLost();
    // The pause before the next connect while the link is down after a loss:
    // the first pause, then twice the one before, at most the longest. None
    // while no loss is being recovered (the first connect's retries keep
    // their own pace).
    std::optional<std::chrono::milliseconds> NextPause();

private:
    const Pauses m_pauses;
    const Clock m_clock;
    qxhelper::Mutex m_mutex;
    bool m_down QX_GUARDED_BY(m_mutex) = false;
    bool m_lostBefore QX_GUARDED_BY(m_mutex) = false;
    std::chrono::steady_clock::time_point m_upSince QX_GUARDED_BY(m_mutex);
    std::chrono::milliseconds m_next QX_GUARDED_BY(m_mutex);
};

} // namespace qxgui

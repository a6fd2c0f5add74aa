/*
 * Tracks the losses of one link and paces its reconnects. OnLinkLost opens or continues a loss,
 * NextPause then hands out growing pauses, and OnLinkUp stops them but leaves the growth in place.
 */
#include "ipc/service/ReconnectBackoff.h"

#include <algorithm>

#include "foundation/locks/MutexLock.h"

namespace qxgui
{

ReconnectBackoff::ReconnectBackoff() : ReconnectBackoff(Pauses(), &std::chrono::steady_clock::now) {}

// A longest pause below the first is raised to it, so pauses never shrink.
ReconnectBackoff::ReconnectBackoff(const Pauses& pauses, Clock clock)
    : m_pauses{pauses.first, std::max(pauses.first, pauses.longest), pauses.settle},
      m_clock(std::move(clock)),
      m_next(m_pauses.first)
{
}

bool ReconnectBackoff::OnLinkUp()
{
    // Read before locking, so the supplied clock never runs under the mutex.
    const auto now = m_clock();
    qxhelper::MutexLock lock(m_mutex);
    const bool rebuilt = m_down;
    m_down = false;
    m_upSince = now;
    return rebuilt;
}

bool ReconnectBackoff::OnLinkLost()
{
    const auto now = m_clock();
    qxhelper::MutexLock lock(m_mutex);
    if (m_down)
        return false;
    m_down = true;
    // With a 10 s settle time, a break after 3 s up returns here and m_next keeps its grown value.
    if (m_lostBefore && now - m_upSince < m_pauses.settle)
        return false;
    m_lostBefore = true;
    m_next = m_pauses.first;
    return true;
}

std::optional<std::chrono::milliseconds> ReconnectBackoff::NextPause()
{
    qxhelper::MutexLock lock(m_mutex);
    if (!m_down)
        return std::nullopt;
    const std::chrono::milliseconds pause = m_next;
    // The defaults give 250, 500, 1000, 2000, then 4000 ms from there on.
    m_next = std::min(m_next * 2, m_pauses.longest);
    return pause;
}

} // namespace qxgui

/*
 * Spends tokens from a bucket that fills with elapsed time. MayPush and TakeHeld both refill it
 * and pay one token per line; a caller refused by MayPush can leave its line with Hold, and
 * Deadline gives the time the latest refill worked out.
 */
#include "monitoragent/PushPacer.h"

#include <algorithm>

PushPacer::PushPacer(double rate, uint32_t burst, Clock::duration tellInterval)
    : m_rate(rate), m_burst(burst), m_tellInterval(tellInterval), m_tokens(static_cast<double>(burst)),
      m_refilled(Clock::now()), m_nextPush(m_refilled), m_nextTell(m_refilled)
{
}

bool PushPacer::Refill()
{
    const auto now = Clock::now();
    // With rate 2 and burst 5, half a second turns 0.4 tokens into 1.4; a long pause stops at 5.
    m_tokens = std::min(static_cast<double>(m_burst),
                        m_tokens + std::chrono::duration<double>(now - m_refilled).count() * m_rate);
    m_refilled = now;
    // When the next token is there, for a held line.
    m_nextPush = m_tokens >= 1.0 ? now
                                 : now + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>((1.0 - m_tokens) / m_rate));
    return m_tokens >= 1.0;
}

bool PushPacer::MayPush()
{
    // While a line is held new ones are refused, so none takes the token it waits for.
    if (m_held || !Refill())
        return false;
    m_tokens -= 1.0;
    return true;
}

void PushPacer::Hold(std::string line)
{
    if (m_held)
        ++m_dropped;
    m_newest = std::move(line);
    m_held = true;
}

bool PushPacer::TakeHeld(std::string& line)
{
    if (!m_held || !Refill())
        return false;
    m_tokens -= 1.0;
    return TakeLast(line);
}

bool PushPacer::TakeLast(std::string& line)
{
    if (!m_held)
        return false;
    m_held = false;
    line.swap(m_newest);
    return true;
}

PushPacer::Clock::time_point PushPacer::Deadline() const
{
    return m_held ? m_nextPush : Clock::time_point::max();
}

bool PushPacer::DueToTell(bool force, uint64_t& dropped)
{
    const auto now = Clock::now();
    // Without new losses even a forced call stays silent.
    if (m_dropped == m_droppedTold || (!force && now < m_nextTell))
        return false;
    dropped = m_dropped;
    m_droppedTold = m_dropped;
    m_nextTell = now + m_tellInterval;
    return true;
}

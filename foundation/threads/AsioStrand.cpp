/*
 * Passes handlers to an io_context strand, which never runs two of its handlers at the same time.
 */
#include "foundation/threads/AsioStrand.h"

namespace qxhelper
{

boost::shared_ptr<IStrand> AsioStrand::Create(boost::asio::io_context& ioService)
{
    // The constructor is private, so make_shared cannot reach it; the
    // shared_ptr still connects to enable_shared_from_this.
    return boost::shared_ptr<IStrand>(new AsioStrand(ioService));
}

AsioStrand::AsioStrand(boost::asio::io_context& ioService)
    : m_strand(ioService)
{
}

void AsioStrand::Post(std::function<void()>&& handler)
{
    m_strand.post(std::move(handler));
    handler = nullptr;
}

void AsioStrand::Post(const std::function<void()>& handler)
{
    m_strand.post(handler);
}

void AsioStrand::Dispatch(std::function<void()>&& handler)
{
    // The handler may run inside dispatch, so the caller's object is emptied first; clearing it
    // afterwards would wipe anything the handler had stored there.
    std::function<void()> taken = std::move(handler);
    handler = nullptr;
    m_strand.dispatch(std::move(taken));
}

void AsioStrand::Dispatch(const std::function<void()>& handler)
{
    m_strand.dispatch(handler);
}

bool AsioStrand::RunningInThisThread() const
{
    // True only while the calling thread is inside a handler of this strand.
    return m_strand.running_in_this_thread();
}

} // namespace qxhelper

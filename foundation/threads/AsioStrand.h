#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/IStrand.h"

namespace qxhelper
{

// A strand on an io service. Dispatch runs the handler inline when the calling
// thread already runs a handler of this strand, or when it is a worker of the
// io service and the strand is idle; otherwise it queues.
class AsioStrand : public IStrand, private boost::noncopyable
{
public:
    static boost::shared_ptr<IStrand> Create(boost::asio::io_context& ioService);

    void Post(std::function<void()>&& handler) override;
    void Post(const std::function<void()>& handler) override;
    void Dispatch(std::function<void()>&& handler) override;
    void Dispatch(const std::function<void()>& handler) override;
    bool RunningInThisThread() const override;

private:
    explicit AsioStrand(boost::asio::io_context& ioService);

    boost::asio::io_context::strand m_strand;
};

} // namespace qxhelper

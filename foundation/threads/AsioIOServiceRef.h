#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/threads/IIOService.h"

namespace qxhelper
{

// A non-owning handle on an io service. Posting always queues, also from a
// worker of the same io service, so a handler never runs inside Post.
class AsioIOServiceRef : public IIOService, private boost::noncopyable
{
public:
    explicit AsioIOServiceRef(boost::asio::io_context& ioService);

    void Post(std::function<void()>&& handler) override;
    void Post(const std::function<void()>& handler) override;

private:
    boost::asio::io_context* m_ioService;
};

// A new reference on the process-wide io service, which it creates on first use.
boost::shared_ptr<IIOService> MakeGlobalIOServiceRef();
// The same reference for code that holds its services in std::shared_ptr.
std::shared_ptr<IIOService> MakeGlobalIOServiceStdRef();

} // namespace qxhelper

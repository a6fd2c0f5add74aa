#pragma once

#include <boost/asio/io_context.hpp>

namespace qxhelper
{

// The owner of an io service and its worker threads. Users never see this
// interface; they hold the wrappers of IIOService, IStrand and IDeadlineTimer.
class IIOServiceImpl
{
public:
    virtual ~IIOServiceImpl() = default;

    virtual boost::asio::io_context* GetIOService() = 0;
    // Releases the work guard and joins the workers; runs its body once.
    virtual void Shutdown() = 0;
    // Destroys the io service; handlers still queued are destroyed uncalled.
    virtual void DestroyIOService() = 0;
};

} // namespace qxhelper

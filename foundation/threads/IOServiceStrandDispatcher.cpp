/*
 * Adapts a strand of the global io service to the dispatcher interface: the constructor creates
 * the strand, and the other methods forward to it.
 */
#include "foundation/threads/IOServiceStrandDispatcher.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "foundation/threads/AsioStrand.h"
#include "foundation/threads/GlobalIOService.h"

namespace qxclientbase
{

IOServiceStrandDispatcher::IOServiceStrandDispatcher()
{
    boost::asio::io_context* ioService = qxhelper::GetGlobalIOService();
    // With no io service there is nothing to build a strand on, so construction fails with
    // shut_down.
    if (!ioService)
        throw boost::system::system_error(boost::asio::error::shut_down, "IOServiceStrandDispatcher");
    m_strand = qxhelper::AsioStrand::Create(*ioService);
}

void IOServiceStrandDispatcher::Post(Handler handler)
{
    m_strand->Post(std::move(handler));
}

void IOServiceStrandDispatcher::Dispatch(Handler handler)
{
    m_strand->Dispatch(std::move(handler));
}

bool IOServiceStrandDispatcher::IsCurrent()
{
    return m_strand->RunningInThisThread();
}

} // namespace qxclientbase

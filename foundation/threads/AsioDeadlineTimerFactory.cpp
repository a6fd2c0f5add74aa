/*
 * Binds each new timer to the io_context from GetGlobalIOService; the timer does not own it, so
 * the io_context must outlive it.
 */
#include "foundation/threads/AsioDeadlineTimerFactory.h"

#include <boost/make_shared.hpp>

#include "foundation/threads/AsioDeadlineTimer.h"
#include "foundation/threads/GlobalIOService.h"

namespace qxhelper
{

boost::shared_ptr<IDeadlineTimer> AsioDeadlineTimerFactory::Create()
{
    boost::asio::io_context* ioService = GetGlobalIOService();
    if (!ioService)
        return {};
    return boost::make_shared<AsioDeadlineTimer>(*ioService);
}

} // namespace qxhelper

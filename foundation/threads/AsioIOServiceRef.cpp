/*
 * Queues handlers on an io_context held by raw pointer, which must therefore outlive each use of
 * the reference.
 */
#include "foundation/threads/AsioIOServiceRef.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include "foundation/threads/GlobalIOService.h"

namespace qxhelper
{

AsioIOServiceRef::AsioIOServiceRef(boost::asio::io_context& ioService)
    : m_ioService(&ioService)
{
}

void AsioIOServiceRef::Post(std::function<void()>&& handler)
{
    boost::asio::post(*m_ioService, std::move(handler));
    // A moved-from std::function has an unspecified value; this makes the caller's object reliably
    // empty.
    handler = nullptr;
}

void AsioIOServiceRef::Post(const std::function<void()>& handler)
{
    boost::asio::post(*m_ioService, handler);
}

boost::shared_ptr<IIOService> MakeGlobalIOServiceRef()
{
    boost::asio::io_context* ioService = GetGlobalIOService();
    if (!ioService)
        return {};
    return boost::make_shared<AsioIOServiceRef>(*ioService);
}

std::shared_ptr<IIOService> MakeGlobalIOServiceStdRef()
{
    const boost::shared_ptr<IIOService> ref = MakeGlobalIOServiceRef();
    if (!ref)
        return {};
    // The deleter frees nothing itself: its captured copy of ref keeps the object alive until the
    // last std::shared_ptr goes.
    return std::shared_ptr<IIOService>(ref.get(), [ref](IIOService*) {});
}

} // namespace qxhelper

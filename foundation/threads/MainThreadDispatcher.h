#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDispatcher.h"

namespace qxshared
{

// The main thread as a dispatcher: forwards to the MainThreadCall facade, so
// calls made while no main-thread instance is installed are logged and dropped.
class MainThreadDispatcher : public qxclientbase::IDispatcher
{
public:
    // The one process-wide instance, made on first use; it lives until exit.
    static boost::shared_ptr<MainThreadDispatcher> GetInstance();

    void Post(Handler handler) override;
    void Dispatch(Handler handler) override;
    bool IsCurrent() override;
};

} // namespace qxshared

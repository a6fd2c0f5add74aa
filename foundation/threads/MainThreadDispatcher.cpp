#include "foundation/threads/MainThreadDispatcher.h"

#include "foundation/threads/MainThreadCall.h"

namespace qxshared
{

boost::shared_ptr<MainThreadDispatcher> MainThreadDispatcher::GetInstance()
{
    // Kept behind a pointer that is never deleted, so that holders of copies
    // on other threads never see it destroyed during static destruction.
    static const auto* const instance = new boost::shared_ptr<MainThreadDispatcher>(new MainThreadDispatcher);
    return *instance;
}

void MainThreadDispatcher::Post(Handler handler)
{
    MainThreadCall::Post(handler);
}

void MainThreadDispatcher::Dispatch(Handler handler)
{
    MainThreadCall::Dispatch(handler);
}

bool MainThreadDispatcher::IsCurrent()
{
    return MainThreadCall::IsMainThreadCurrent();
}

} // namespace qxshared

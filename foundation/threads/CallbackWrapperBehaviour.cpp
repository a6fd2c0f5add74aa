/*
 * Carries a wrapper's call through a chain of checks (trackee, closure, dispatcher) and then posts
 * the closure. The one-shot policies plug in after the checks to clear the callback, and at
 * destruction a callback still set is how the mandatory policy recognises one that was never
 * handed on.
 */
#include "foundation/threads/CallbackWrapperBehaviour.h"

#include "foundation/logging/Log.h"

namespace qxclientbase
{
namespace CallbackWrapperBehaviour
{
namespace
{
void Log(const wchar_t* where, IBehaviourAccess& access, const wchar_t* what, std::int32_t level)
{
    if (qxhelper::GetLogLevel() <= level)
        qxhelper::LogFormat(boost::wformat(L"%1%: %2% %3%") % where % access.GetContextText() % what, level);
}
} // namespace

void Default::CallThrough(IBehaviourAccess& access, std::function<void()> closure,
                          const std::function<void(IBehaviourAccess&)>& afterCall)
{
    static const wchar_t* const where = L"CallbackWrapperBehaviour::Default::Call";

    const boost::shared_ptr<void> trackee = access.GetTrackee().lock();
    if (!trackee)
    {
        if (closure)
        {
            Log(where, access, L"trackee expired, resetting callback", qxhelper::LogLevelVerbose);
            // With the callback cleared, the mandatory policy stays silent at destruction, as this
            // drop is already logged.
            access.ResetCallback();
        }
        else
        {
            Log(where, access, L"trackee expired, callback already reset", qxhelper::LogLevelVerbose);
        }
        return;
    }
    if (!closure)
    {
        Log(where, access, L"cb is null", qxhelper::LogLevelError);
        return;
    }
    const boost::shared_ptr<IDispatcher> dispatcher = access.GetDispatcher().lock();
    if (!dispatcher)
    {
        Log(where, access, L"dispatcher is null", qxhelper::LogLevelError);
        // Returning before afterCall leaves the callback set, so a mandatory one is still reported
        // at destruction.
        return;
    }
    // Clearing first is harmless because the closure owns a copy of the callback, and it means the
    // wrapper is already spent when the closure runs.
    afterCall(access);
    dispatcher->Post(std::move(closure));
}

void OneShot::OnDestructor(IBehaviourAccess&)
{
}

void OneShot::AfterCall(IBehaviourAccess& access)
{
    access.ResetCallback();
}

void MandatoryOneShot::OnDestructor(IBehaviourAccess& access)
{
    static const wchar_t* const where = L"CallbackWrapperBehaviour::MandatoryOneShot::OnDestructor";

    if (!access.HasCallback())
        return;
    // A living trackee may still be waiting for the answer, hence the higher level.
    if (access.GetTrackee().lock())
        Log(where, access, L"callback was not called and trackee still exists", qxhelper::LogLevelWarning);
    else
        Log(where, access, L"trackee expired, callback was not called", qxhelper::LogLevelInfo);
}

void MandatoryOneShot::AfterCall(IBehaviourAccess& access)
{
    OneShot::AfterCall(access);
}

} // namespace CallbackWrapperBehaviour
} // namespace qxclientbase

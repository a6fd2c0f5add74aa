/*
 * Lets a thread block until a setting is reported with a wanted value. Both constructors connect a
 * handler that judges a report and passes the verdict to Heard, which records it in the Context
 * and wakes the waiter. Wait reads the Context until one of its end conditions holds. Handler and
 * waiter share ownership of the Context, so it outlives whichever of them ends first.
 */
#include "configtool/wizard/SettingChangeWait.h"

#include "configtool/wizard/WizardStop.h"
#include "foundation/locks/MutexLock.h"
#include "settings/core/ISettings.h"
#include "settings/schemas/UserSettings.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

namespace
{
// How often a waiting wizard looks for a stop request.
constexpr std::chrono::milliseconds kStopCheck(50);
} // namespace

SettingChangeWait::SettingChangeWait(const std::shared_ptr<qxhelper::ISettings>& settings, const std::wstring& name,
                                     std::function<bool(qxhelper::ISettings&)> isWanted, Ends ends)
    : m_context(std::make_shared<Context>()), m_ends(ends)
{
    // Without settings nothing is connected, so Wait can end just by time-out or stop request.
    if (!settings)
        return;
    // Weak, so that a handler stored with the settings' connection does not itself keep the
    // settings alive.
    const std::weak_ptr<qxhelper::ISettings> weakSettings = settings;
    const std::shared_ptr<Context> context = m_context;
    // The handler reads the setting before it takes the wait's mutex, so the
    // mutex is never held while the settings object is entered.
    m_connection = settings->ConnectBoolChanged(
        name,
        [weakSettings, context, isWanted](const std::wstring&, bool)
        {
            const std::shared_ptr<qxhelper::ISettings> locked = weakSettings.lock();
            Heard(*context, locked && isWanted(*locked));
        },
        false);
}

SettingChangeWait::SettingChangeWait(qxshared::UserSettings& settings, const std::wstring& name,
                                     std::function<bool(const qxhelper::PropertyValue&)> isWanted, Ends ends)
    : m_context(std::make_shared<Context>()), m_ends(ends)
{
    const std::shared_ptr<Context> context = m_context;
    m_connection = settings.ConnectReported(
        [name, context, isWanted](const std::wstring& key, const qxhelper::PropertyValue& value)
        {
            if (key == name)
                Heard(*context, isWanted(value));
        });
}

void SettingChangeWait::Heard(Context& context, bool wanted)
{
    {
        qxhelper::MutexLock lock(context.mutex);
        // A wanted report sticks: after true and then false, wanted is still true, so a waiter
        // that looks late does not miss it.
        if (!context.seen)
            context.wanted = wanted;
        else if (wanted)
            context.wanted = true;
        context.seen = true;
    }
    context.changed.SignalAll();
}

SettingChangeWait::~SettingChangeWait() { m_connection.disconnect(); }

SettingChangeWait::Outcome SettingChangeWait::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    qxhelper::MutexLock lock(m_context->mutex);
    for (;;)
    {
        // Tested ahead of the stop request and the deadline, so a wanted report that is already in
        // wins even with a time-out of zero.
        if (m_context->wanted)
            return Outcome::Wanted;
        if (m_context->seen && m_ends == Ends::FirstChange)
            return Outcome::Other;
        if (IsWizardStopRequested())
            return Outcome::Stopped;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return Outcome::TimedOut;
        // Sleeps until the nearer of two times: with 120 ms left it wakes after 50 ms to look for
        // a stop, with 20 ms left it wakes at the deadline.
        m_context->changed.WaitUntil(m_context->mutex, std::min(deadline, now + kStopCheck));
    }
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

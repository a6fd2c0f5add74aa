#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "foundation/locks/CondVar.h"

namespace qxhelper
{
class ISettings;
class PropertyValue;
} // namespace qxhelper

namespace qxshared
{
class UserSettings;
}

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// Waits on the wizard thread for the device service to report a setting
// back. Make it before sending the request: it is connected to the setting's
// changes from construction on, so a report that arrives before Wait starts
// still counts. The change handler runs on the main thread and shares only a
// small context with the waiter, so a late report after the wait has ended
// touches nothing that is gone.
class SettingChangeWait
{
public:
    enum class Ends
    {
        FirstChange, // the first report ends the wait, whatever value it brought
        WantedValue, // reports of other values leave the wait running
    };
    enum class Outcome
    {
        Wanted, // the wanted value was reported
        Other,  // the first report brought another value (FirstChange only)
        TimedOut,
        Stopped, // the wizard was asked to stop
    };

    // isWanted is asked on every change (on the main thread) whether the
    // setting now holds the wanted value.
    SettingChangeWait(const std::shared_ptr<qxhelper::ISettings>& settings, const std::wstring& name,
                      std::function<bool(qxhelper::ISettings&)> isWanted, Ends ends);
    // Waits for the service's reports of the setting instead of its changes:
    // a write through the settings object changes the local value at once, so
    // the service's report of that same value changes nothing. isWanted is
    // asked about each reported value.
    SettingChangeWait(qxshared::UserSettings& settings, const std::wstring& name,
                      std::function<bool(const qxhelper::PropertyValue&)> isWanted, Ends ends);
    ~SettingChangeWait();
    SettingChangeWait(const SettingChangeWait&) = delete;
    SettingChangeWait& operator=(const SettingChangeWait&) = delete;

    // Blocks until the end the constructor chose, the time-out or a stop
    // request of the wizard (checked every 50 ms).
    Outcome Wait(std::chrono::milliseconds timeout);

private:
    struct Context
    {
        qxhelper::Mutex mutex;
        qxhelper::CondVar changed;
        bool seen QX_GUARDED_BY(mutex) = false;
        bool wanted QX_GUARDED_BY(mutex) = false;
    };

    static void Heard(Context& context, bool wanted);

    std::shared_ptr<Context> m_context;
    boost::signals2::connection m_connection;
    const Ends m_ends;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

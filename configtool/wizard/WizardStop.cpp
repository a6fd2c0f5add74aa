/*
 * Lets wizard code wait for a condition and still react to a stop. The flag wait loops over the
 * single wait, which sleeps for at most 50 ms at a time and checks for thread interruption before
 * and after. An application exit request is seen only by the stop query, so waiting code has to
 * ask for it separately. The abort notice itself requests an exit.
 */
#include "configtool/wizard/WizardStop.h"

#include <algorithm>

#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include "configtool/console/TextConsole.h"
#include "configtool/wizard/WizardTexts.h"
#include "foundation/resources/StringTable.h"
#include "foundation/system/ExitRequest.h"

namespace qxviewlayer
{
namespace ConfigurationWizard
{

namespace
{
// How often a waiting wizard looks for an interruption.
constexpr std::chrono::milliseconds kInterruptionCheck(50);
} // namespace

bool IsWizardStopRequested()
{
    return boost::this_thread::interruption_requested() || qxhelper::IsApplicationExitRequested();
}

bool InterruptibleWaitUntil(qxhelper::CondVar& changed, qxhelper::Mutex& mutex,
                            std::chrono::steady_clock::time_point deadline)
{
    boost::this_thread::interruption_point();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
        return false;
    // With 200 ms left this waits at most 50 ms, and the result is still true: true means time
    // remains, not that something was signalled.
    changed.WaitUntil(mutex, std::min(deadline, now + kInterruptionCheck));
    boost::this_thread::interruption_point();
    return std::chrono::steady_clock::now() < deadline;
}

bool InterruptibleWaitForFlag(qxhelper::CondVar& changed, qxhelper::Mutex& mutex, const bool& flag,
                              std::chrono::steady_clock::time_point deadline)
{
    bool inTime = true;
    // The flag is tested first, so one already set returns true even after the deadline.
    while (!flag && inTime)
        inTime = InterruptibleWaitUntil(changed, mutex, deadline);
    return flag;
}

void ShowWizardAbortNotice()
{
    TextConsole::NewLines(1);
    std::string notice = qxhelper::GetLocalizedTextUtf8(kTextStoppedIncomplete);
    try
    {
        notice = (boost::format(notice) % qxhelper::GetLocalizedTextUtf8(kTextTheConfiguration)).str();
    }
    catch (const boost::io::format_error&)
    {
        // A language file with a broken placeholder still gets its notice out.
    }
    TextConsole::WriteLine(TextConsole::WordWrap(notice, 0));
    qxhelper::RequestApplicationExit(2);
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

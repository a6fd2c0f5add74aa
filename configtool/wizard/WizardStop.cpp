#include "configtool/wizard/WizardStop.h"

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

bool IsWizardStopRequested()
{
    return boost::this_thread::interruption_requested() || qxhelper::IsApplicationExitRequested();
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

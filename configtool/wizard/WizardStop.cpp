#include "configtool/wizard/WizardStop.h"

#include <boost/format.hpp>
#include <boost/thread/thread.hpp>

#include "configtool/console/TextConsole.h"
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
    std::string notice;
    try
    {
        notice = (boost::format(qxhelper::GetLocalizedTextUtf8(1584)) % qxhelper::GetLocalizedTextUtf8(170)).str();
    }
    catch (const boost::io::format_error&)
    {
        // A language file with a broken placeholder still gets its notice out.
        notice = qxhelper::GetLocalizedTextUtf8(1584);
    }
    TextConsole::WriteLine(TextConsole::WordWrap(notice, 0));
    qxhelper::RequestApplicationExit(2);
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

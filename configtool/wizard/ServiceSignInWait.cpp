#include "configtool/wizard/ServiceSignInWait.h"

#include <cstdint>
#include <string>

#include <boost/chrono.hpp>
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
const char* const kFrames[] = {" - ", " \\ ", " | ", " / "};
const char* const kInverseOn = "\033[7m";
const char* const kAttributesOff = "\033[0m";
} // namespace

bool WaitForServiceSignIn(const std::function<bool()>& signedIn, std::chrono::milliseconds wait,
                          std::chrono::milliseconds tick)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const unsigned width = TextConsole::GetWidth();
    const bool terminal = TextConsole::IsTerminal();
    std::uint32_t n = 0;
    bool drawn = false;
    while (!qxhelper::IsApplicationExitRequested() && !signedIn() && std::chrono::steady_clock::now() < deadline)
    {
        ++n;
        // One line redrawn in place, a new frame every fourth tick: not a new
        // line every tick.
        if (!terminal)
        {
            // A log or a pipe gets the line once: frames drawn over each
            // other are noise there.
            if (!drawn)
                TextConsole::Write(qxhelper::GetLocalizedTextUtf8(kTextWaitingForSignIn));
            drawn = true;
        }
        else if (!drawn || n % 4 == 0)
        {
            const std::string text = qxhelper::GetLocalizedTextUtf8(kTextWaitingForSignIn) + kFrames[(n / 4) % 4];
            TextConsole::Write(std::string("\r") + kInverseOn + Detail::Align(text, 0, width > 0 ? width - 1 : 0) +
                               kAttributesOff);
            drawn = true;
        }
        try
        {
            boost::this_thread::sleep_for(boost::chrono::milliseconds(tick.count()));
        }
        catch (const boost::thread_interrupted&)
        {
            if (drawn)
                TextConsole::NewLines(1);
            return false;
        }
    }
    if (drawn)
        TextConsole::NewLines(1);
    if (signedIn())
        return true;
    // A shutdown is no reason to blame the service.
    if (!qxhelper::IsApplicationExitRequested())
        TextConsole::WriteLine(TextConsole::WordWrap(qxhelper::GetLocalizedTextUtf8(kTextServiceNotSignedIn), 0));
    return false;
}

} // namespace ConfigurationWizard
} // namespace qxviewlayer

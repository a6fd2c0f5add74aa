// The tests' build of the tool gets a step-0 view, so that they can see a
// running tool: it waits for the exit request and ends early when the
// shutdown interrupts its thread.
#include <boost/thread/thread.hpp>

#include "configtool/app/HalyardProgram.h"
#include "configtool/console/TextConsole.h"
#include "configtool/wizard/IStepRunner.h"
#include "configtool/wizard/StepRegistry.h"
#include "foundation/logging/Log.h"
#include "foundation/system/ExitRequest.h"

namespace
{
class WaitingView : public qxviewlayer::ConfigurationWizard::IStepRunner
{
public:
    // Asks for a password first, so that a shutdown finds a read waiting with
    // the terminal's echo off; then waits for the exit request.
    void Run() override
    {
        qxhelper::LogMessage(L"TestStepView: asking", qxhelper::LogLevelInfo);
        qxviewlayer::TextConsole::ReadPassword("T-password ");
        qxhelper::LogMessage(L"TestStepView: waiting for the exit request", qxhelper::LogLevelInfo);
        while (!qxhelper::IsApplicationExitRequested())
            boost::this_thread::sleep_for(boost::chrono::milliseconds(20));
        qxhelper::LogMessage(L"TestStepView: exit requested", qxhelper::LogLevelInfo);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    return qxsandovar::HalyardProgram::Main(
        argc, argv,
        [](const std::shared_ptr<qxviewlayer::ConfigurationWizard::StepRegistry>& registry)
        {
            registry->RegisterStep(qxviewlayer::ConfigurationWizard::WizardStep::StepRunner,
                                   [] { return std::make_shared<WaitingView>(); });
        });
}

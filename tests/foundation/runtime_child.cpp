// A program with the configuration tool's start-up sequence, run by the
// runtime tests as a separate process (copied to a private installation
// folder and named "halyard") when they need real signals and crashes.
//
//   runtime_child <root> segv|abort|prune|term|names|paths [code] [new code]
//
// <root> takes the place of the machine's /var, /run and /tmp.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/logging/Log.h"
#include "foundation/system/CrashDump.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/SignalHandlers.h"
#include "foundation/version/Flavour.h"

namespace
{
// Kept out of line so that the crash shows up under this name in a backtrace.
__attribute__((noinline, no_sanitize_undefined)) void CrashByNullPointer()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 42;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[2];
    const std::string code = argc > 3 ? argv[3] : "HY";
    qxhelper::Detail::SetSystemRootPrefix(argv[1]);
    qxhelper::SetApplicationName(L"halyard");
    qxhelper::SetLogLevel(50);
    qxhelper::InitializeCrashDumpFolder("14.1.75", code, false);
    qxhelper::InstallSignalHandlers();
    qxhelper::DeleteOldDumps(false);
    qxversion::SetFlavour(29);
    qxhelper::SetLoggingEnabled(true);

    if (mode == "names")
    {
        if (argc > 4)
            qxhelper::SetCrashDumpProductCode(argv[4]);
        std::printf("%s\n%s\n", qxhelper::GetCrashDumpCorePath().c_str(), qxhelper::GetCrashDumpStackPath().c_str());
        return 0;
    }
    if (mode == "paths")
    {
        std::printf("%s\n%s\n%s\n%s\n%s\n", qxhelper::GetExecutableName().c_str(),
                    qxhelper::GetProgramFolder().c_str(), qxhelper::GetInstallFolder().c_str(),
                    qxhelper::GetResourceFolder().c_str(), qxhelper::GetInstallGlobalConfigFilePath().c_str());
        return 0;
    }
    if (mode == "segv")
        CrashByNullPointer();
    if (mode == "abort")
        std::abort();
    if (mode == "term")
    {
        std::printf("ready\n");
        std::fflush(stdout);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!qxhelper::IsApplicationExitRequested())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return 77;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return qxhelper::GetApplicationExitCode();
    }
    return mode == "prune" ? 0 : 2;
}

#include "configtool/app/HalyardProgram.h"

#include <cstdint>
#include <utility>

#include "foundation/system/CrashDump.h"
#include "foundation/system/Locale.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/SignalHandlers.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/BuildVersion.h"
#include "foundation/version/EditionCode.h"
#include "foundation/version/Flavour.h"

namespace qxsandovar
{

namespace
{
// This program's product variant.
constexpr std::int32_t OwnFlavour = 29;
} // namespace

int HalyardProgram::Main(int argc, char** argv, ConfigMain::StepRegistrar ownSteps)
{
    qxhelper::InitializeLocale();
    const qxversion::BuildVersion version = qxversion::GetCurrentBuildVersion();
    qxhelper::SetApplicationName(L"halyard", version.GetMajor(), true);

    qxhelper::InitializeCrashDumpFolder(qxstd::ToUtf8(version.ToString()), qxversion::GetOwnEditionCode(), true);
    qxhelper::InstallSignalHandlers();
    qxhelper::DeleteOldDumps(true);

    qxversion::SetFlavour(OwnFlavour);
    qxhelper::SetCrashDumpProductCode(qxversion::GetEditionCode());

    std::int32_t result = 1;
    {
        ConfigMain application(version, std::move(ownSteps));
        result = application.Run(argc, argv);
        application.Shutdown();
    }
    return result;
}

} // namespace qxsandovar

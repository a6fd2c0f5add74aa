#include "configtool/app/HalyardProgram.h"

#include <cstdint>
#include <malloc.h>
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
constexpr int MallocArenas = 2;
} // namespace

int HalyardProgram::Main(int argc, char** argv, ConfigMain::StepRegistrar ownSteps)
{
    // Before any thread is started. The allocator gives each thread that
    // allocates a pool of its own, up to eight per core, and keeps in each
    // what that thread freed: the tool's io threads, which take a flooding
    // peer's traffic and the link's rebuilds, would hold it many times over.
    // The tool needs no parallel allocation; two pools keep the main thread's
    // apart from the rest.
    ::mallopt(M_ARENA_MAX, MallocArenas);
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

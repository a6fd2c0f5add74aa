/*
 * Answers fixed build settings as constants and adds small, independent helpers for byte arrays,
 * login flags, random numbers and start-up.
 */
#include "foundation/system/CompiledValues.h"

#include <mutex>

#include "foundation/ids/QXAutoSeededRandomPool.h"
#include "foundation/logging/Log.h"
#include "foundation/version/Flavour.h"

namespace qxhelper
{

bool IsCompiledSwitchSet() { return true; }
bool IsSecondaryBuildSwitchSet() { return false; }
std::int32_t GetRegistrationClientKind() { return 3; }
bool IsRightToLeftLayout() { return false; }
std::int32_t GetDefaultConfigurationEnvironment() { return 0; }
std::int32_t GetBaseConnectorType() { return 0; }

bool IsFlavour28()
{
    return qxversion::IsFlavour28();
}

ByteArrayTuple ConvertByteToByteArrayTuple(std::uint8_t value)
{
    boost::shared_array<std::uint8_t> bytes(new std::uint8_t[1]);
    bytes[0] = value;
    return ByteArrayTuple(1, bytes);
}

void InitLoginFlagsByte(std::uint8_t* flags)
{
    // The whole byte is replaced, not merged with earlier bits; a null pointer is ignored.
    if (flags)
        *flags = 2;
}

std::uint32_t GetRandomInt(std::uint32_t min, std::uint32_t max)
{
    // A pool per call keeps no state between callers, at the cost of seeding it each time.
    QXAutoSeededRandomPool pool(false, 32);
    return pool.GenerateWord32(min, max);
}

void InitializeProcessorDispatch()
{
    // The level is tested inside the single run, so raising the verbosity later logs nothing.
    static std::once_flag once;
    std::call_once(once, [] {
        if (GetLogLevel() <= LogLevelVerbose)
            LogMessage(L"InitializeProcessorDispatch: processor dispatch initialized", LogLevelVerbose);
    });
}

} // namespace qxhelper

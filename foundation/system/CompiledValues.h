#pragma once

#include <cstdint>

#include "foundation/text/ByteArrayTuple.h"

namespace qxhelper
{

// Values fixed when this program is built, consulted by other components.
bool IsCompiledSwitchSet();
bool IsSecondaryBuildSwitchSet();
std::int32_t GetRegistrationClientKind();
bool IsRightToLeftLayout();
std::int32_t GetDefaultConfigurationEnvironment();
// The connector type the base process connector answers (TCP answers 1).
std::int32_t GetBaseConnectorType();

bool IsFlavour28();

ByteArrayTuple ConvertByteToByteArrayTuple(std::uint8_t value);
void InitLoginFlagsByte(std::uint8_t* flags);

// A uniformly drawn number in [min, max] from a freshly seeded pool.
std::uint32_t GetRandomInt(std::uint32_t min, std::uint32_t max);

// Start-up hook of processor-specific code paths. This build has no
// processor-dispatched libraries, so it only logs that it ran.
void InitializeProcessorDispatch();

} // namespace qxhelper

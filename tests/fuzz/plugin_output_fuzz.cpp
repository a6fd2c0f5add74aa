// Feeds arbitrary bytes to a plug-in sensor as one output of its plug-in
// (plugin_run_fuzz runs a real plug-in).
#include "AgentFuzzSupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    agentfuzz::MakeCatPlugin(60)->ParseMetricValues(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

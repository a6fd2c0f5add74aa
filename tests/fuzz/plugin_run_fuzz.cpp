// Runs a real plug-in (cat of the input) for a plug-in sensor: the first byte
// picks event mode (even) or timed mode (odd). In event mode the output is
// cut into lines, each parsed as an output of its own; in timed mode the
// whole output is one. A process per input makes this the slow one of the
// two plug-in fuzzers (plugin_output_fuzz parses outputs directly).
#include "AgentFuzzSupport.h"

#include <cstdint>

namespace
{
agentfuzz::ScratchFile* g_output = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static agentfuzz::ScratchFile output("plugin_run_fuzz");
    g_output = &output;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool timed = (data[0] & 1) != 0;
    g_output->Write(data + 1, size - 1);
    agentfuzz::MakeCatPlugin(timed ? 60 : 0, g_output->Path())->MakeCheck();
    return 0;
}

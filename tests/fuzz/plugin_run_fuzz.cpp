// Runs a real plug-in (cat of the input) for a plug-in sensor: the first byte
// picks event mode (even) or timed mode (odd). In event mode the output is
// cut into lines, each parsed as an output of its own; in timed mode the
// whole output is one. A process per input makes this the slow one of the
// two plug-in fuzzers (plugin_output_fuzz parses outputs directly).
#include "AgentFuzzSupport.h"
#include "monitoragent/PluginMon.h"

#include <json-c/json.h>

#include <cstdint>

namespace
{
agentfuzz::ScratchFile* g_output = nullptr;

std::shared_ptr<PluginMon> MakePlugin(int32_t frequency)
{
    const std::string entry = R"({"name":"p","sensorId":"s-1","frequency":)" + std::to_string(frequency) +
                              R"(,"monitoringService":"pluginmon","pluginPath":"/bin/cat","monitoringParams":")" +
                              g_output->Path() +
                              R"(","metrics":[)"
                              R"({"key":"a","name":"A","id":"m-a","valueType":"double","valueAnnotation":"x"},)"
                              R"({"key":"b","name":"B","id":"m-b","valueType":"string","valueAnnotation":"y"},)"
                              R"({"key":"c","name":"C","id":"m-c","valueType":"boolean","valueAnnotation":"z"},)"
                              R"({"key":"d","name":"D","id":"m-d","valueType":"integer","valueAnnotation":"w"}]})";
    json_object* parsed = json_tokener_parse(entry.c_str());
    auto plugin = std::make_shared<PluginMon>(std::make_shared<agentfuzz::AcceptingClient>(),
                                              std::make_shared<agentfuzz::QuietLogger>());
    const bool made = parsed != nullptr && plugin->Init(parsed);
    json_object_put(parsed);
    if (!made)
        std::abort();
    return plugin;
}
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
    MakePlugin(timed ? 60 : 0)->MakeCheck();
    return 0;
}

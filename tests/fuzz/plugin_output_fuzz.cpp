// Feeds arbitrary bytes to a plug-in sensor as its output. The first byte
// picks the way: most inputs go straight to the parser of one output; the
// others come from a real plug-in run (cat of the bytes) in timed mode, or in
// event mode, where the output is cut into lines.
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
    static agentfuzz::ScratchFile output("plugin_output_fuzz");
    g_output = &output;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t way = data[0] % 16;
    ++data;
    --size;
    if (way >= 2)
    {
        MakePlugin(60)->ParseMetricValues(std::string(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    g_output->Write(data, size);
    MakePlugin(way == 0 ? 0 : 60)->MakeCheck();
    return 0;
}

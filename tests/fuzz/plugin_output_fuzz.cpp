// Feeds arbitrary bytes to a plug-in sensor as one output of its plug-in
// (plugin_run_fuzz runs a real plug-in).
#include "AgentFuzzSupport.h"
#include "monitoragent/PluginMon.h"

#include <json-c/json.h>

#include <cstdint>

namespace
{
std::shared_ptr<PluginMon> MakePlugin()
{
    const std::string entry = R"({"name":"p","sensorId":"s-1","frequency":60,"monitoringService":"pluginmon",)"
                              R"("pluginPath":"/bin/cat","metrics":[)"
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MakePlugin()->ParseMetricValues(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

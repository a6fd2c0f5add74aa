// Reads arbitrary bytes as the sensors file, makes every sensor it describes,
// writes the file back and reads that again: the second reading must write
// the same file as the first.
#include "AgentFuzzSupport.h"
#include "monitoragent/SensorsConfig.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace
{
agentfuzz::ScratchFile* g_input = nullptr;
agentfuzz::ScratchFile* g_first = nullptr;
agentfuzz::ScratchFile* g_second = nullptr;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Remove(const std::string& path)
{
    ::unlink(path.c_str());
    ::unlink((path + ".back").c_str());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static agentfuzz::ScratchFile input("sensors_config_fuzz.in");
    static agentfuzz::ScratchFile first("sensors_config_fuzz.first");
    static agentfuzz::ScratchFile second("sensors_config_fuzz.second");
    g_input = &input;
    g_first = &first;
    g_second = &second;
    std::atexit([] {
        Remove(g_first->Path());
        Remove(g_second->Path());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto client = std::make_shared<agentfuzz::AcceptingClient>();
    auto logger = std::make_shared<agentfuzz::QuietLogger>();
    Remove(g_first->Path());
    Remove(g_second->Path());

    SensorsConfig config(client, logger);
    if (!config.GetConfigFromFile(g_input->Write(data, size)))
        return 0;
    for (const auto& sensor : config.GetSensors())
        (void)sensor->GetName();
    if (!config.SerializeSensors(g_first->Path()))
        std::abort();

    SensorsConfig again(client, logger);
    if (!again.GetConfigFromFile(g_first->Path()) || !again.SerializeSensors(g_second->Path()))
        std::abort();
    if (again.GetSensors().size() != config.GetSensors().size())
        std::abort();
    if (ReadAll(g_first->Path()) != ReadAll(g_second->Path()))
        std::abort();
    return 0;
}

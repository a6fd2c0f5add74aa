// Reads arbitrary bytes as the sensors file, makes every sensor it describes,
// writes the file back and reads that again: the second reading must write
// the same file as the first. The check made before provisioning must accept
// every file the load accepts. The same bytes are also an older sensors file
// left beside the current one: the merge puts exactly the old files that the
// check accepts in place of the current file, and leaves the current file
// and the old one as they were otherwise.
#include "AgentFuzzSupport.h"
#include "monitoragent/SensorsConfig.h"
#include "tests/support/TestFiles.h"

#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
agentfuzz::ScratchFile* g_input = nullptr;
agentfuzz::ScratchFile* g_first = nullptr;
agentfuzz::ScratchFile* g_second = nullptr;
agentfuzz::ScratchFile* g_old = nullptr;
agentfuzz::ScratchFile* g_current = nullptr;

// A current file that the older one replaces or not.
const char kCurrent[] = "{\"sensors\": []}\n";

bool IsStrictJson(const std::uint8_t* data, std::size_t size)
{
    json_tokener* tokener = json_tokener_new();
    if (tokener == nullptr)
        std::abort();
    json_tokener_set_flags(tokener, JSON_TOKENER_STRICT);
    json_object* root = json_tokener_parse_ex(tokener, reinterpret_cast<const char*>(data), static_cast<int>(size));
    const bool strict = root != nullptr && json_tokener_get_error(tokener) == json_tokener_success;
    json_object_put(root);
    json_tokener_free(tokener);
    return strict;
}

void Remove(const std::string& path)
{
    ::unlink(path.c_str());
    ::unlink((path + ".back").c_str());
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

void CheckMerge(const std::shared_ptr<agentfuzz::AcceptingClient>& client,
                const std::shared_ptr<agentfuzz::QuietLogger>& logger, const std::uint8_t* data, std::size_t size)
{
    const std::string& old = g_old->Write(data, size);
    const std::string& current =
        g_current->Write(reinterpret_cast<const std::uint8_t*>(kCurrent), sizeof kCurrent - 1);
    SensorsConfig config(client, logger);
    const bool usable = config.CheckFile(old);
    const bool merged = config.MergeConfigs(old, current);
    const std::string now = testfiles::ReadFile(current);
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (merged != usable || (usable && (now != input || Exists(old))) ||
        (!usable && (now != kCurrent || !Exists(old))))
    {
        std::fprintf(stderr, "usable %d, merged %d, old file %s; the current file now:\n%s\n", usable, merged,
                     Exists(old) ? "kept" : "removed", now.c_str());
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static agentfuzz::ScratchFile input("sensors_config_fuzz.in");
    static agentfuzz::ScratchFile first("sensors_config_fuzz.first");
    static agentfuzz::ScratchFile second("sensors_config_fuzz.second");
    static agentfuzz::ScratchFile old("sensors_config_fuzz.old");
    static agentfuzz::ScratchFile current("sensors_config_fuzz.current");
    g_input = &input;
    g_first = &first;
    g_second = &second;
    g_old = &old;
    g_current = &current;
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
    CheckMerge(client, logger, data, size);

    SensorsConfig config(client, logger);
    const std::string& input = g_input->Write(data, size);
    // What the check before provisioning refuses, the load refuses too.
    const bool usable = config.CheckFile(input);
    const bool loaded = config.GetConfigFromFile(input);
    if (loaded && !usable)
        std::abort();
    if (!loaded)
        return 0;
    for (const auto& sensor : config.GetSensors())
        (void)sensor->GetName();
    if (!config.SerializeSensors(g_first->Path()))
        std::abort();

    // json-c also reads texts that are no JSON, such as the number "6E",
    // and writes them back as JSON ("6"), which may then make a sensor that
    // the first reading refused: the round trip is checked for JSON inputs.
    if (!IsStrictJson(data, size))
        return 0;

    SensorsConfig again(client, logger);
    if (!again.GetConfigFromFile(g_first->Path()) || !again.SerializeSensors(g_second->Path()))
        std::abort();
    if (again.GetSensors().size() != config.GetSensors().size())
    {
        std::fprintf(stderr, "%zu sensors, %zu after writing and reading them; written:\n%s\n",
                     config.GetSensors().size(), again.GetSensors().size(), testfiles::ReadFile(g_first->Path()).c_str());
        std::abort();
    }
    const std::string first = testfiles::ReadFile(g_first->Path());
    const std::string second = testfiles::ReadFile(g_second->Path());
    if (first != second)
    {
        std::fprintf(stderr, "written first:\n%s\nwritten after reading that:\n%s\n", first.c_str(), second.c_str());
        std::abort();
    }
    return 0;
}

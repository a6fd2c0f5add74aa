// The sensors file: reading, merging an old file, saving (with the backup),
// resetting to the defaults; checked with python3's json module as an
// independent reader of what is written.

#include "AgentTestSupport.h"

#include "monitoragent/MonitorKinds.h"
#include "monitoragent/PluginMon.h"
#include "monitoragent/SensorsConfig.h"
#include "tests/support/PeerHarness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using agenttest::FakeClient;
using agenttest::RecordingLogger;

namespace
{
// A sensor whose entry cannot be made.
class UnwritableSensor : public Sensor
{
public:
    using Sensor::Sensor;
    ~UnwritableSensor() override { StopMonitoring(); }
    json_object* Serialize() override { return nullptr; }
    void MakeCheck() override {}
};

struct ConfigFixture
{
    agenttest::TempDir dir;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    std::string path = dir / "sensors.json";
    std::string plugin;

    ConfigFixture()
    {
        plugin = dir / "plugin.sh";
        agenttest::WriteFile(plugin, "#!/bin/sh\necho '{}'\n");
        ::chmod(plugin.c_str(), 0755);
    }
    std::unique_ptr<SensorsConfig> Make() { return std::make_unique<SensorsConfig>(client, logger); }
    void Write(const std::string& file, const std::string& text, mode_t mode = 0644)
    {
        agenttest::WriteFile(file, text);
        ::chmod(file.c_str(), mode);
    }
    // python3 reads the file and prints the value of a Python expression over it (as "d").
    std::string Python(const std::string& file, const std::string& expression)
    {
        return agenttest::Capture("/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(" +
                                  expression + ")' " + file);
    }
};

std::string Metrics(const std::string& keys)
{
    std::string out;
    size_t start = 0;
    while (start <= keys.size())
    {
        const size_t comma = keys.find(',', start);
        const std::string key = keys.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        out += std::string(out.empty() ? "" : ",") + R"({"key":")" + key + R"(","name":")" + key + R"(","id":"m-)" +
               key + R"("})";
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return "[" + out + "]";
}

std::string AllSix(const std::string& plugin)
{
    return R"({"sensors":[
 {"name":"c","sensorId":"s-c","frequency":5,"type":"CPUMON","metrics":)" + Metrics("user,idle") + R"(},
 {"name":"m","sensorId":"s-m","frequency":5,"monitoringService":"memorymon","metrics":)" + Metrics("memfree") + R"(},
 {"name":"l","sensorId":"s-l","frequency":5,"monitoringService":"loadavgmon","metrics":)" + Metrics("load1") + R"(},
 {"name":"d","sensorId":"s-d","frequency":5,"monitoringService":"diskmon","drivePath":"/a/b","metrics":)" +
           Metrics("free") + R"(},
 {"name":"p","sensorId":"s-p","frequency":5,"store":false,"monitoringService":"processmon","processname":"x",
  "metrics":)" + Metrics("rss") + R"(},
 {"name":"g","sensorId":"s-g","monitoringService":"pluginmon","pluginPath":")" +
           plugin + R"(","pluginParams":"-a 'b c'","metrics":[{"key":"v","name":"v","id":"m-v","valueType":"integer",
  "valueAnnotation":"n"}]}
]})";
}
} // namespace

TEST(SensorsConfig, RoundTripOfAllSixTypes)
{
    ConfigFixture f;
    f.Write(f.path, AllSix(f.plugin));
    auto config = f.Make();
    ASSERT_TRUE(config->ReadConfig(f.dir / "none.json", f.path));
    EXPECT_TRUE(f.logger->Has("Could not open sensors' old config file"));
    ASSERT_EQ(config->GetSensors().size(), 6u);
    ASSERT_TRUE(config->SerializeSensors(f.path));

    // Read by an independent parser: order, written keys, no "type",
    // "pluginPath" or "pluginParams", no frequency for the event plug-in.
    EXPECT_EQ(f.Python(f.path, "[s[\"monitoringService\"] for s in d[\"sensors\"]]"),
              "['cpumon', 'memorymon', 'loadavgmon', 'diskmon', 'processmon', '" + f.plugin + "']\n");
    EXPECT_EQ(f.Python(f.path, "[list(s) for s in d[\"sensors\"]][5]"),
              "['name', 'sensorId', 'store', 'monitoringService', 'monitoringParams', 'metrics']\n");
    EXPECT_EQ(f.Python(f.path, "[[s.get(\"drivePath\"), s.get(\"processname\")] for s in d[\"sensors\"][3:5]]"),
              "[['/a/b', None], [None, 'x']]\n");
    EXPECT_EQ(f.Python(f.path, "d[\"sensors\"][4][\"store\"], d[\"sensors\"][5][\"monitoringParams\"]"),
              "False -a 'b c'\n");
    // Slashes are written as they are, pretty-printed.
    const std::string text = agenttest::ReadFile(f.path);
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_NE(text.find("\n  "), std::string::npos);

    // And read back: the same six sensors with their ids.
    auto again = f.Make();
    ASSERT_TRUE(again->ReadConfig(f.dir / "none.json", f.path));
    ASSERT_EQ(again->GetSensors().size(), 6u);
    auto plugin = std::dynamic_pointer_cast<PluginMon>(again->GetSensors()[5]);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->GetPluginPath(), f.plugin);
    EXPECT_EQ(plugin->GetPluginParams(), "-a 'b c'");
    EXPECT_EQ(again->GetSensors()[3]->GetId(), "s-d");
}

// Every registered kind: its type name in capitals makes its monitor, which
// measures the kind's table and is written back under the kind's name (a
// plug-in under its path), so a row cannot pair a name with another
// monitor or another table.
TEST(SensorsConfig, EveryRegisteredTypeMakesItsMonitorAndIsWrittenBackByIt)
{
    ConfigFixture f;
    auto config = f.Make();
    for (const MonitorKind* kind : MonitorKinds::All())
    {
        SCOPED_TRACE(kind->type);
        std::string upper = kind->type;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        agenttest::JsonValue entry(R"({"name":"n","frequency":5,"monitoringService":")" + upper +
                                   R"(","drivePath":"/","processname":"x","pluginPath":")" + f.plugin +
                                   R"(","metrics":[]})");
        const auto sensor = config->CreateSensor(entry.get());
        ASSERT_TRUE(sensor);
        agenttest::JsonValue written(sensor->Serialize());
        json_object* type = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(written.get(), "monitoringService", &type));
        EXPECT_EQ(json_object_get_string(type), kind->metrics != nullptr ? std::string(kind->type) : f.plugin);
        const auto metrics = sensor->GetMetrics();
        ASSERT_EQ(metrics.size(), kind->metrics != nullptr ? kind->metrics->Size() : 0u);
        for (size_t i = 0; i < metrics.size(); ++i)
            EXPECT_EQ(metrics[i]->GetKey(), (*kind->metrics)[i].key);
    }
}

// The shipped file lists every system monitor once, each with all the
// metrics of its table in the table's order, all enabled, so the two cannot
// drift apart.
TEST(SensorsConfig, ShippedDefaultsAgreeWithTheMonitorsTables)
{
    ConfigFixture f;
    f.Write(f.path, agenttest::ReadFile(qxpeers::SourceDir() + "/monitoragent/sensors.default.json"));
    auto config = f.Make();
    ASSERT_TRUE(config->GetConfigFromFile(f.path));
    std::map<const MonitorKind*, int> seen;
    for (const MonitorKind* kind : MonitorKinds::All())
        if (kind->metrics != nullptr)
            seen[kind] = 0;
    for (const auto& sensor : config->GetSensors())
    {
        SCOPED_TRACE(sensor->GetName());
        // The kind is the one the sensor names when it is written back.
        agenttest::JsonValue written(sensor->Serialize());
        json_object* type = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(written.get(), "monitoringService", &type));
        const MonitorKind* kind = MonitorKinds::Find(json_object_get_string(type));
        ASSERT_TRUE(kind != nullptr && kind->metrics != nullptr) << "a sensor that is no system monitor";
        const MetricTable* table = kind->metrics;
        ++seen[kind];
        const auto metrics = sensor->GetMetrics();
        ASSERT_EQ(metrics.size(), table->Size());
        for (size_t i = 0; i < metrics.size(); ++i)
        {
            EXPECT_EQ(metrics[i]->GetKey(), (*table)[i].key);
            EXPECT_EQ(metrics[i]->GetName(), (*table)[i].key);
            EXPECT_TRUE(metrics[i]->IsEnabled()) << (*table)[i].key << " is not in the file";
            EXPECT_EQ(metrics[i]->GetType(), (*table)[i].type);
            EXPECT_EQ(metrics[i]->GetAnnotation(), (*table)[i].annotation);
        }
    }
    for (const auto& kind : seen)
        EXPECT_EQ(kind.second, 1) << kind.first->type;
    EXPECT_EQ(config->GetSensors().size(), seen.size()) << "a sensor of the shipped file was refused";
}

namespace
{
// The lines of the first block indented by four blanks after `after` (the
// operating guide), or of the first .nf block after it (the manual page, its escapes
// for a minus undone).
std::vector<std::string> BlockAfter(const std::string& text, const std::string& after, bool manual)
{
    std::vector<std::string> lines;
    std::istringstream stream(text.substr(std::min(text.find(after), text.size())));
    bool inside = false;
    for (std::string line; std::getline(stream, line);)
    {
        if (manual && line == ".nf")
            inside = true;
        else if (manual && inside && line == ".fi")
            break;
        else if (manual && inside)
        {
            for (size_t at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at))
                line.erase(at, 1);
            lines.push_back(line);
        }
        else if (!manual && line.rfind("    ", 0) == 0)
            lines.push_back(line.substr(4));
        else if (!manual && !lines.empty())
            break;
    }
    return lines;
}
} // namespace

// The plug-in entry that the operating guide and the manual page show loads as it is
// printed, with both its metrics; the manual's lists of unit and type names
// are the names the sensors file takes.
TEST(SensorsConfig, ThePluginExamplesOfTheDocumentsLoadAsPrinted)
{
    const std::string readme = agenttest::ReadFile(qxpeers::SourceDir() + "/doc/operating.md");
    const std::string manual = agenttest::ReadFile(qxpeers::SourceDir() + "/monitoragent/telltale.8");
    const struct
    {
        const char* document;
        std::vector<std::string> lines;
    } examples[] = {
        {"doc/operating.md", BlockAfter(readme, "Its entry in the sensors file:", false)},
        {"telltale.8", BlockAfter(manual, "An entry, as the agent reads it:", true)},
    };
    for (const auto& example : examples)
    {
        SCOPED_TRACE(example.document);
        ASSERT_FALSE(example.lines.empty());
        std::string entry;
        for (const auto& line : example.lines)
            entry += line + "\n";
        ConfigFixture f;
        f.Write(f.path, "{\"sensors\": [" + entry + "]}");
        auto config = f.Make();
        ASSERT_TRUE(config->GetConfigFromFile(f.path)) << entry;
        ASSERT_EQ(config->GetSensors().size(), 1u) << ::testing::PrintToString(f.logger->Lines());
        const auto metrics = config->GetSensors()[0]->GetMetrics();
        ASSERT_EQ(metrics.size(), 2u) << ::testing::PrintToString(f.logger->Lines());
        EXPECT_EQ(metrics[0]->GetUnit(), QXCMI_UNIT_CELSIUS);
        EXPECT_EQ(metrics[1]->GetType(), QXCMI_VALUE_TYPE_STRING);
    }

    const auto firstWords = [&](const std::string& marker) {
        std::vector<std::string> words;
        for (const auto& line : BlockAfter(manual, marker, true))
            words.push_back(line.substr(0, line.find(' ')));
        return words;
    };
    std::vector<std::string> units;
    for (int unit = 1; Metric::GetValueUnitStr(static_cast<QXCMI_ValueUnitTag>(unit)) != nullptr; ++unit)
        units.emplace_back(Metric::GetValueUnitStr(static_cast<QXCMI_ValueUnitTag>(unit)));
    std::vector<std::string> types;
    for (int type = 1; Metric::GetValueTypeStr(static_cast<QXCMI_ValueTypeTag>(type)) != nullptr; ++type)
        types.emplace_back(Metric::GetValueTypeStr(static_cast<QXCMI_ValueTypeTag>(type)));
    EXPECT_EQ(firstWords("the unit names of the sensors file"), units);
    EXPECT_EQ(firstWords("the type names of the sensors file"), types);
}

TEST(SensorsConfig, EntriesThatMakeNoSensorAreKeptAtTheirPlace)
{
    ConfigFixture f;
    f.Write(f.path, R"({"sensors":[
 {"name":"a","frequency":5,"monitoringService":"loadavgmon","metrics":)" + Metrics("load1") + R"(},
 {"name":"typo","frequency":5,"monitoringService":"cpumonn","metrics":[]},
 {"name":"noid","sensorId":"","frequency":5,"monitoringService":"loadavgmon","metrics":[]},
 {"name":"b","frequency":5,"monitoringService":"loadavgmon","metrics":)" + Metrics("load5") + R"(}
]})");
    auto config = f.Make();
    ASSERT_TRUE(config->ReadConfig(f.dir / "none.json", f.path));
    EXPECT_EQ(config->GetSensors().size(), 2u);
    EXPECT_TRUE(f.logger->Has("SensorsConfig: Parsing failed for loadavgmon"));
    // A mistyped type is never run as a command.
    EXPECT_TRUE(f.logger->Has("SensorsConfig: Failed to create a monitoringService \"cpumonn\""));
    ASSERT_TRUE(config->SerializeSensors(f.path));
    EXPECT_EQ(f.Python(f.path, "[s[\"name\"] for s in d[\"sensors\"]]"), "['a', 'typo', 'noid', 'b']\n");
    EXPECT_EQ(f.Python(f.path, "d[\"sensors\"][1]"),
              "{'name': 'typo', 'frequency': 5, 'monitoringService': 'cpumonn', 'metrics': []}\n");
}

TEST(SensorsConfig, SaveKeepsABackupAndIsAtomic)
{
    ConfigFixture f;
    const std::string original = AllSix(f.plugin);
    f.Write(f.path, original);
    auto config = f.Make();
    ASSERT_TRUE(config->ReadConfig(f.dir / "none.json", f.path));
    ASSERT_TRUE(config->SerializeSensors(f.path));
    EXPECT_EQ(agenttest::ReadFile(f.path + ".back"), original);
    struct stat info{};
    ASSERT_EQ(::stat(f.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    // No temporary file is left beside it.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.Path()))
        files += entry.path().filename().string().rfind("sensors.json", 0) == 0;
    EXPECT_EQ(files, 2u);

    // A folder the agent cannot write into: the save fails and the file
    // stays as it was. Root writes into any folder, so as root the save is
    // tried by a child that has given root up.
    const std::string written = agenttest::ReadFile(f.path);
    ::chmod(f.dir.Path().c_str(), 0555);
    if (::geteuid() != 0)
        EXPECT_FALSE(config->SerializeSensors(f.path));
    else
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            ::_exit(config->SerializeSensors(f.path) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
    ::chmod(f.dir.Path().c_str(), 0755);
    EXPECT_EQ(agenttest::ReadFile(f.path), written);
    ASSERT_TRUE(config->SerializeSensors(f.path));
    EXPECT_EQ(agenttest::ReadFile(f.path + ".back"), written);

    // A sensor whose entry cannot be made: rather than lose it, the save
    // fails and the file stays as it was.
    const std::string complete = agenttest::ReadFile(f.path);
    f.logger->Clear();
    ASSERT_TRUE(config->AddSensor(std::make_shared<UnwritableSensor>(f.client, f.logger)));
    EXPECT_FALSE(config->SerializeSensors(f.path));
    EXPECT_EQ(agenttest::ReadFile(f.path), complete);
    EXPECT_TRUE(f.logger->Has(f.path)) << "the line names the file";
}

TEST(SensorsConfig, OldFileReplacesTheCurrentOnceAndOnlyWhenUsable)
{
    struct Case
    {
        const char* old; // null: no old file
        bool ok;
        bool replaced;
    };
    const Case cases[] = {
        {nullptr, true, false},
        {R"({"sensors":[{"name":"old","frequency":5,"monitoringService":"loadavgmon","metrics":[]}]})", true, true},
        {"", false, false},
        {"not json", false, false},
        {R"({"other":1})", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.old == nullptr ? "none" : c.old);
        ConfigFixture f;
        const std::string current =
            R"({"sensors":[{"name":"cur","frequency":5,"monitoringService":"loadavgmon","metrics":[]}]})";
        f.Write(f.path, current);
        const std::string oldPath = f.dir / "sensors.old.json";
        if (c.old != nullptr)
            f.Write(oldPath, c.old);
        auto config = f.Make();
        EXPECT_EQ(config->ReadConfig(oldPath, f.path), c.ok);
        if (c.replaced)
        {
            EXPECT_EQ(agenttest::ReadFile(f.path), c.old);
            EXPECT_FALSE(std::filesystem::exists(oldPath));
            EXPECT_EQ(config->GetSensors().at(0)->GetName(), "old");
        }
        else
            EXPECT_EQ(agenttest::ReadFile(f.path), current); // never emptied
    }
}

// The sensors file cannot be opened for the old file's content: the step
// that failed is named, with the reason.
TEST(SensorsConfig, AnOldFileThatCannotReplaceTheCurrentOneNamesTheFile)
{
    ConfigFixture f;
    const std::string oldPath = f.dir / "sensors.old.json";
    const std::string old = R"({"sensors":[{"name":"old","frequency":5,"monitoringService":"loadavgmon","metrics":[]}]})";
    f.Write(oldPath, old);
    const std::string path = f.dir / "gone/sensors.json";
    auto config = f.Make();
    EXPECT_FALSE(config->ReadConfig(oldPath, path));
    EXPECT_TRUE(f.logger->Has("Failed to open sensors' config file \"" + path + "\": "))
        << ::testing::PrintToString(f.logger->Lines());
    EXPECT_EQ(agenttest::ReadFile(oldPath), old) << "the old file stays for the next start";
}

TEST(SensorsConfig, FilesOthersMayChangeAreRefused)
{
    for (mode_t mode : {0664, 0646, 0666})
    {
        SCOPED_TRACE(mode);
        ConfigFixture f;
        f.Write(f.path, AllSix(f.plugin), mode);
        auto config = f.Make();
        EXPECT_FALSE(config->ReadConfig(f.dir / "none.json", f.path));
        EXPECT_TRUE(config->GetSensors().empty());
        EXPECT_TRUE(f.logger->Has("is writable by group or others"));
    }
}

TEST(SensorsConfig, ResetToDefaultsReplacesTheListAndTheFile)
{
    ConfigFixture f;
    f.Write(f.path, AllSix(f.plugin));
    const std::string defaults = f.dir / "defaults.json";
    f.Write(defaults, R"({"sensors":[{"name":"only","frequency":9,"monitoringService":"loadavgmon","metrics":)" +
                          Metrics("load1") + "}]}");
    auto config = f.Make();
    ASSERT_TRUE(config->ReadConfig(f.dir / "none.json", f.path));
    ASSERT_TRUE(config->ResetToDefaultConfig(defaults, f.path));
    ASSERT_EQ(config->GetSensors().size(), 1u);
    EXPECT_EQ(f.Python(f.path, "[(s[\"name\"], s.get(\"sensorId\")) for s in d[\"sensors\"]]"), "[('only', None)]\n");

    EXPECT_FALSE(config->ResetToDefaultConfig(f.dir / "missing.json", f.path));
    EXPECT_TRUE(config->GetSensors().empty());
}

TEST(SensorsConfig, BrokenFilesFailTheLoad)
{
    struct Case
    {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"", "\" is not valid JSON: line 1, column 1: the text ends before the JSON value does"},
        {"[1,2]", "No \"sensors\" key in the configuration file \""},
        {R"({"sensors":{"a":1}})", "No \"sensors\" key in the configuration file \""},
        {R"({"sensors":[null, 5, "x"]})", "SensorsConfig: No \"monitoringService\" or \"type\" key found"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        ConfigFixture f;
        f.Write(f.path, c.text);
        auto config = f.Make();
        config->ReadConfig(f.dir / "none.json", f.path);
        EXPECT_TRUE(config->GetSensors().empty());
        EXPECT_TRUE(f.logger->Has(c.logged)) << ::testing::PrintToString(f.logger->Lines());
        // The check before provisioning says the same, and makes no sensor.
        f.logger->Clear();
        EXPECT_EQ(config->CheckFile(f.path), std::string(c.logged).rfind("SensorsConfig: No", 0) == 0);
        if (!config->CheckFile(f.path))
        {
            EXPECT_TRUE(f.logger->Has(c.logged));
            EXPECT_TRUE(f.logger->Has(f.path));
        }
    }
    ConfigFixture f;
    EXPECT_FALSE(f.Make()->ReadConfig(f.dir / "none.json", f.dir / "missing.json"));
    EXPECT_TRUE(f.logger->Has("Could not load sensors"));
}

// A sensors file that is no JSON is named with the line and column where it
// goes wrong, as python3's json module (an independent reader) finds them,
// and with the parser's reason; the check before provisioning names it too.
TEST(SensorsConfig, TextThatIsNoJsonIsNamedWhereItGoesWrong)
{
    const std::string texts[] = {
        R"({"sensors": [1,2,})",
        "{\"sensors\":\n [1,\n 2 x]}",
        "{\"a\":1",
        "{\"sensors\": [\n  {\"name\": \"cpu\",\n   \"frequency\" 5}]}",
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text);
        ConfigFixture f;
        f.Write(f.path, text);
        const std::string position = agenttest::Capture(
            "/usr/bin/python3 -c 'import json,sys\ntry: json.load(open(sys.argv[1]))\nexcept ValueError as e: "
            "print(\"line %d, column %d: \" % (e.lineno, e.colno), end=\"\")' " +
            f.path);
        ASSERT_FALSE(position.empty());
        auto config = f.Make();
        EXPECT_FALSE(config->CheckFile(f.path));
        EXPECT_FALSE(config->ReadConfig(f.dir / "none.json", f.path));
        const std::string expected = "SensorsConfig: the sensors file \"" + f.path + "\" is not valid JSON: " + position;
        EXPECT_EQ(f.logger->Count(expected), 2u) << ::testing::PrintToString(f.logger->Lines());
    }
}

// Names go into JSON payloads: one that json-c reads with a NUL inside, or
// that is not UTF-8, is refused with a log line and kept in the file as it
// was; a valid non-ASCII name is loaded.
TEST(SensorsConfig, NamesWithANulOrInvalidUtf8AreRefusedAndKept)
{
    struct Case
    {
        const char* name; // as written in the file
        bool loaded;
        const char* logged;
    };
    const Case cases[] = {
        {"ab\\u0000cd", false, "holds a NUL character"},
        {"bad\xC3\x28", false, "is not valid UTF-8"},
        {"overlong\xC0\xAF", false, "is not valid UTF-8"},
        {"surrogate\xED\xA0\x80", false, "is not valid UTF-8"},
        {"cut\xE2\x82", false, "is not valid UTF-8"},
        {"Pr\xC3\xBC" "fung \xE2\x82\xAC \xF0\x9F\x98\x80", true, nullptr},
    };
    for (const auto& c : cases)
    {
        ConfigFixture f;
        const std::string entry = std::string(R"({"name":")") + c.name +
                                  R"(","frequency":5,"monitoringService":"loadavgmon","metrics":)" +
                                  Metrics("load1") + "}";
        f.Write(f.path, R"({"sensors":[)" + entry + "]}");
        auto config = f.Make();
        ASSERT_TRUE(config->ReadConfig(f.dir / "none.json", f.path)) << c.name;
        EXPECT_EQ(config->GetSensors().size(), c.loaded ? 1u : 0u) << c.name;
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(f.logger->Has(c.logged)) << c.name;
        }
        ASSERT_TRUE(config->SerializeSensors(f.path));
        const std::string written = agenttest::ReadFile(f.path);
        EXPECT_NE(written.find(std::string("\"") + c.name + "\""), std::string::npos) << c.name << ": " << written;
    }
}

// A plug-in that the trust check refuses at start (a folder others may
// write, a file not there yet) is a sensor all the same, in both forms of
// the file: it is registered, reports the cause at every check and runs once
// mended. What was read and written reads back to the same sensors.
TEST(SensorsConfig, ARefusedPluginIsASensorAndReadsBackAsWritten)
{
    ConfigFixture f;
    const std::string missing = f.dir / "missing.sh";
    const std::string open = f.dir / "open.sh";
    f.Write(open, "#!/bin/sh\necho '{}'\n", 0777);
    f.Write(f.path, R"({"sensors":[{"name":"g","sensorId":"s-g","monitoringService":"pluginmon","pluginPath":")" +
                        f.plugin + R"(","metrics":[]},{"name":"h","sensorId":"s-h","monitoringService":"pluginmon",)"
                        R"("pluginPath":")" + missing + R"(","metrics":[]},{"name":"i","monitoringService":")" +
                        open + R"(","metrics":[]},{"name":"j","monitoringService":"cpumonn","metrics":[]}]})");
    auto config = f.Make();
    ASSERT_TRUE(config->ReadConfig(f.dir / "none.json", f.path));
    std::vector<std::string> names;
    for (const auto& sensor : config->GetSensors())
        names.push_back(sensor->GetName() + " " + std::static_pointer_cast<PluginMon>(sensor)->GetPluginPath());
    EXPECT_EQ(names, (std::vector<std::string>{"g " + f.plugin, "h " + missing, "i " + open}));
    // A type that is no path is no plug-in.
    EXPECT_TRUE(f.logger->Has("SensorsConfig: unknown monitoringService \"cpumonn\" is no plugin"));
    ASSERT_TRUE(config->SerializeSensors(f.path));
    EXPECT_EQ(f.Python(f.path, "[(s[\"monitoringService\"], s.get(\"pluginPath\")) for s in d[\"sensors\"]]"),
              "[('" + f.plugin + "', None), ('" + missing + "', None), ('" + open + "', None), ('cpumonn', None)]\n");

    auto again = f.Make();
    ASSERT_TRUE(again->ReadConfig(f.dir / "none.json", f.path));
    ASSERT_EQ(again->GetSensors().size(), 3u);
    EXPECT_EQ(std::static_pointer_cast<PluginMon>(again->GetSensors()[1])->GetPluginPath(), missing);
}

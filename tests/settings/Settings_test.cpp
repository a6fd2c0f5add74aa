/*
 * Exercises the Settings object from several sides: its built-in properties, typed getters, the
 * link to the logger, values arriving from a peer, and the renaming of old property names. Most
 * cases share a fixture that holds one machine-kind object and redirects global.conf to a private
 * folder. Commands are encoded by a Python script rather than by BCommand, so the decoder is
 * checked against a separate encoder. Refused input is judged by its effects: the old value stays,
 * and in most cases a log line appears.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "foundation/commands/BCommand.h"
#include "settings/core/Settings.h"
#include "settings/core/SettingsConverter.h"
#include "settings/storage/CStorageTextfile.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

const std::string kSettingsMachineHeader = "Quorix Global Settings\n"
                                   "# It is not recommended to edit this file manually\n"
                                   "\n"
                                   "\n";

// The members, m_settings included, are built before SetUp() sets the file path, and nothing is
// loaded on the way. A test that needs global.conf calls LoadFromStorage itself.
class SettingsObject : public ::testing::Test
{
protected:
    void SetUp() override { CStorageTextfile::SetFilePathForKind(1, m_dir.WFile("global.conf")); }
    void TearDown() override { CStorageTextfile::SetFilePathForKind(1, L""); }

    TempDir m_dir;
    // Declared before m_settings, so it is constructed earlier and destroyed later than the object
    // whose log lines it watches.
    LogView m_log;
    Settings m_settings{L"Test", 1, {}, 0};
};

// A command as an independent encoder writes it: type 3, class 1,
// parameter 1 = UTF-16LE name with terminator, 2 = the value bytes,
// 5 = the 8-byte descriptor.
BCommand PythonCommand(const std::string& name, const std::string& valueHex, std::uint64_t descriptor)
{
    // Each record is an id byte, a 4-byte little-endian length and the data, so the value 72170000
    // travels as 02 04000000 72170000. The command starts with byte 3 and the number of records,
    // which follow in ascending id order. The result is printed as hex to pass through standard
    // output as text.
    const std::string script =
        "import struct,sys\n"
        "def rec(i,b): return bytes([i])+struct.pack('<I',len(b))+b\n"
        "name=sys.argv[1].encode('utf-16-le')+b'\\0\\0'\n"
        "params={1:name,2:bytes.fromhex(sys.argv[2]),5:struct.pack('<Q',int(sys.argv[3])),254:bytes([1])}\n"
        "params={k:v for k,v in params.items() if v or k!=1}\n"
        "out=bytes([3,len(params)])+b''.join(rec(k,params[k]) for k in sorted(params))\n"
        "print(out.hex())\n";
    TempDir dir;
    WriteFile(dir.File("command.py"), script);
    std::string output;
    // The quotes keep an empty name as an argument of its own; without them the value would slide
    // into its place. Neither name nor valueHex may contain a single quote.
    RunCommand("/usr/bin/python3 " + dir.File("command.py") + " '" + name + "' '" + valueHex + "' " +
                   std::to_string(descriptor),
               &output);
    std::string bytes;
    // Takes two hex digits per byte and stops at the newline that print adds. The i + 1 test keeps
    // substr from reading half a pair.
    for (std::size_t i = 0; i + 1 < output.size() && output[i] != '\n'; i += 2)
        bytes += static_cast<char>(std::stoi(output.substr(i, 2), nullptr, 16));
    BCommand command;
    command.Deserialize(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return command;
}

} // namespace

TEST_F(SettingsObject, BasePropertiesAndTypedReads)
{
    // Expected descriptor and default of selected base properties. Log directory and file size are
    // asked from the program, as they are not fixed here.
    const struct
    {
        const wchar_t* name;
        PropertyFlags descriptor;
        PropertyValue value;
    } table[] = {
        {L"DeviceAuthenticationToken", 0x20c000046dULL, ByteArrayTuple(0, nullptr)},
        {L"ClientID", 0x240000001ULL, std::int32_t(0)},
        {L"Logging", 0x1020005109ULL, true},
        {L"Log_Level", 0x240005109ULL, std::int32_t(100)},
        {L"Log_Directory", 0x840004029ULL, GetLogDirectory()},
        {L"MaxLogFileSize", 0x240001129ULL, std::int32_t(GetDefaultMaxLogFileSizeMB())},
        {L"IPC_Port_Service", 0x24000400dULL, std::int32_t(5939)},
        {L"DBusSystemBusAddress", 0x840000005ULL, L"unix:path=/var/run/dbus/system_bus_socket"},
        {L"EnabledProxyAuthMethods", 0x210001929ULL, std::int32_t(-1)},
        {L"Version", 0x88000064dULL, L""},
    };
    for (const auto& row : table)
    {
        EXPECT_TRUE(m_settings.IsPropertyRegistered(row.name));
        EXPECT_EQ(m_settings.GetPropertyFlags(row.name), row.descriptor) << qxstd::ToUtf8(row.name);
        EXPECT_EQ(m_settings.GetValue(row.name), row.value) << qxstd::ToUtf8(row.name);
    }
    std::size_t count = 0;
    m_settings.ForEachProperty([&](const std::wstring&, PropertyFlags, const PropertyValue&) { ++count; }, false);
    // Counts the whole base set, not just the ten rows above, so adding or removing a base
    // property means changing this number.
    EXPECT_EQ(count, 34u);

    EXPECT_TRUE(m_settings.GetBool(L"Logging"));
    // Getters do not convert: Logging is a bool holding true, yet GetInt answers 0, not 1, and
    // logs the failure. Unknown names and wrong vector types likewise give an empty result.
    EXPECT_EQ(m_settings.GetInt(L"Logging"), 0);
    EXPECT_TRUE(m_log.Contains("GetInt failed for Logging"));
    EXPECT_EQ(m_settings.GetString(L"NeverRegistered"), L"");
    EXPECT_TRUE(m_log.Contains("GetString failed for NeverRegistered"));
    EXPECT_TRUE(m_settings.GetIntVector(L"Log_Level").empty());
    EXPECT_EQ(m_settings.GetSettingsTypeName(), L"MachineSettings");
    EXPECT_EQ(m_settings.GetPropertyFlags(L"NeverRegistered"), 0u);
}

TEST_F(SettingsObject, VectorGettersReadTheirOwnTypeOnly)
{
    // 0x4000000000 marks the vector here, on top of the bit its element type uses alone:
    // 0x200000000 for int32, 0x800000000 for text.
    m_settings.AddProperty(L"Ints", std::vector<std::int32_t>{1, 2}, 0x4200000001ULL);
    m_settings.AddProperty(L"Names", std::vector<std::wstring>{L"a"}, 0x4800000001ULL);
    EXPECT_EQ(m_settings.GetIntVector(L"Ints"), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(m_settings.GetStringVector(L"Names"), std::vector<std::wstring>{L"a"});
    // Even int32 to int64 is not widened; the answer is an empty vector.
    EXPECT_TRUE(m_settings.GetInt64Vector(L"Ints").empty());
    EXPECT_TRUE(m_settings.GetBoolVector(L"Names").empty());
    EXPECT_TRUE(m_settings.GetByteArrayVector(L"Ints").empty());
}

TEST_F(SettingsObject, CachedClientIdAndVersionFollowChanges)
{
    m_settings.SetValue(L"ClientID", std::int32_t(42), 0, ChangedByUser);
    EXPECT_EQ(m_settings.GetClientID(), 42);
    m_settings.SetValue(L"Version", L"3.0", 0, ChangedByUser);
    EXPECT_EQ(m_settings.GetVersion(), L"3.0");
}

TEST_F(SettingsObject, LoggingSettingsReachTheLogger)
{
    m_settings.ConnectLogging();
    m_settings.SetValue(L"MaxLogFileSize", std::int32_t(20), 0, ChangedByUser);
    // The setting is in megabytes and the logger counts bytes: 20 becomes 20971520.
    EXPECT_EQ(Logger::Instance().GetMaxLogFileSize(), 20u * 1048576u);
    m_settings.SetValue(L"Log_Level", std::int32_t(200), 0, ChangedByUser);
    EXPECT_EQ(GetLogLevel(), 200);
    m_settings.SetValue(L"Log_Level", std::int32_t(0), 0, ChangedByUser);
    // A size that does not fit the logger's 32 bits is capped, not wrapped.
    m_settings.SetValue(L"MaxLogFileSize", std::int32_t(5000), 0, ChangedByUser);
    // 5000 MB is 5242880000 bytes, above the 32-bit limit of 4294967295. Wrapping would have left
    // 947912704.
    EXPECT_EQ(Logger::Instance().GetMaxLogFileSize(), 0xFFFFFFFFu);
    // The logger is shared by the whole process, so the capped size would otherwise stay in force
    // for later tests.
    m_settings.SetValue(L"MaxLogFileSize", std::int32_t(5), 0, ChangedByUser);
}

TEST_F(SettingsObject, ReceivedContainerChangesOnlyDifferentValues)
{
    int fired = 0;
    m_settings.ConnectValueChanged(L"IPC_Port_Service", [&](const std::wstring&, const PropertyValue&) { ++fired; },
                                   false);
    SettingsIPCContainer same;
    // Both entries repeat the defaults, 5939 and true, so nothing counts as a change and the
    // callback stays silent.
    same.properties[L"IPC_Port_Service"].value = std::int32_t(5939);
    same.properties[L"Logging"].value = true;
    m_settings.ReceivedSetPropertyContainer(same);
    EXPECT_EQ(fired, 0);

    // Logging is carried over unchanged; only the port differs, which gives exactly one callback.
    SettingsIPCContainer changed = same;
    changed.properties[L"IPC_Port_Service"].value = std::int32_t(6000);
    changed.properties[L"IPC_Port_Service"].flag = 1; // not a no-save flag
    m_settings.ReceivedSetPropertyContainer(changed);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(m_settings.GetInt(L"IPC_Port_Service"), 6000);
}

TEST_F(SettingsObject, CommandsFromThePeerAreAppliedOrRefused)
{
    auto storage = std::make_shared<CStorageTextfile>(1, false, L"");
    // global.conf does not exist yet, and the object still counts as loaded. The storage attached
    // here is what lets the next command reach the file.
    m_settings.LoadFromStorage(storage, 0);
    EXPECT_TRUE(m_settings.IsLoaded());

    // 72170000 is little-endian for 0x1772, which is 6002.
    m_settings.ApplySettingsCommand(PythonCommand("IPC_Port_Service", "72170000", 0x200000000ULL));
    EXPECT_EQ(m_settings.GetInt(L"IPC_Port_Service"), 6002);
    EXPECT_NE(ReadFile(m_dir.File("global.conf")).find("[int32] IPC_Port_Service = 6002\n"), std::string::npos);

    // A value whose type does not fit the key is dropped with a log line.
    m_settings.ApplySettingsCommand(PythonCommand("IPC_Port_Service", "78007900000000", 0x800000000ULL));
    // The bytes were text (UTF-16 "xy") under a text descriptor, while the key is an int32. The
    // 6002 from the first command stays.
    EXPECT_EQ(m_settings.GetInt(L"IPC_Port_Service"), 6002);
    EXPECT_TRUE(m_log.Contains("PropertyHandler refused a value of the wrong type for 'IPC_Port_Service'"));

    // A malformed vector never leaves the handler as an exception.
    m_log.Mark();
    // The data starts with the number 5 but has a single byte after it, too little for a list of
    // int32.
    EXPECT_NO_THROW(m_settings.ApplySettingsCommand(PythonCommand("Ints", "05000000ff", 0x4200000000ULL)));
    EXPECT_TRUE(m_log.Contains("Settings::ApplySettingsCommand: value of 'Ints'"));

    // No name: nothing happens.
    const std::string before = ReadFile(m_dir.File("global.conf"));
    // The value is a well-formed int32 of 1, so only the empty name can be why the file stays the
    // same.
    m_settings.ApplySettingsCommand(PythonCommand("", "01000000", 0x200000000ULL));
    EXPECT_EQ(ReadFile(m_dir.File("global.conf")), before);
}

TEST_F(SettingsObject, LoadReadsTheMachineFileAndMemoryOnlyChangesStayThere)
{
    WriteFile(m_dir.File("global.conf"), kSettingsMachineHeader + "[int32] IPC_Port_Service = 5938\n[int32] Logging = 0\n");
    // Neither property has bit 0x80 in its descriptor (they end in 0d and 09), so this mask holds
    // back neither. Logging, a bool, is read from an int32 entry.
    m_settings.LoadFromStorage(std::make_shared<CStorageTextfile>(1, false, L""), 0x80);
    EXPECT_EQ(m_settings.GetInt(L"IPC_Port_Service"), 5938);
    EXPECT_FALSE(m_settings.GetBool(L"Logging"));
    const std::string before = ReadFile(m_dir.File("global.conf"));
    // The third argument 1 means memory only: reads give 7000 while the file keeps 5938. In a
    // received container, by contrast, a flag of 1 does not have this meaning.
    m_settings.SetValue(L"IPC_Port_Service", std::int32_t(7000), 1, ChangedByUser);
    EXPECT_EQ(ReadFile(m_dir.File("global.conf")), before);
    EXPECT_EQ(m_settings.GetInt(L"IPC_Port_Service"), 7000);
}

TEST(SettingsConverters, ChainAndRenames)
{
    SettingsConverter builtIn;
    // The result is a list of replacements carrying the value and flag along. An empty list means
    // there is nothing to convert, as for a current name or one in different case.
    const auto renamed = builtIn.Convert(L"EnableLogging", false, 1);
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].name, L"Logging");
    EXPECT_EQ(renamed[0].value, PropertyValue(false));
    EXPECT_EQ(renamed[0].flag, 1);
    EXPECT_TRUE(builtIn.Convert(L"Logging", true, 0).empty());
    EXPECT_TRUE(builtIn.Convert(L"enablelogging", true, 0).empty());
    EXPECT_EQ(builtIn.Convert(L"EnableLogging", true, 2, boost::any(7)).size(), 1u);

    // A later converter that claims the same name never wins over the built-in one.
    class Claiming : public SettingsConverterBase
    {
    public:
        Claiming()
        {
            AddRenamedProperty("EnableLogging", L"Other");
            // Registering the same old name twice within one converter lets the later entry win,
            // so Old becomes New.
            AddRenamedProperty("Old", L"First");
            AddRenamedProperty("Old", L"New");
        }
    };
    Settings settings(L"Chain", 2, {std::make_shared<Claiming>()}, 0);
    EXPECT_EQ(settings.ConvertProperty(L"EnableLogging", true, 0)[0].name, L"Logging");
    EXPECT_EQ(settings.ConvertProperty(L"Old", std::int32_t(3), 0)[0].name, L"New");
    // Called through the interface, Settings acts as a converter itself and gives the same answer
    // as ConvertProperty.
    ISettingsConverter& asConverter = settings;
    EXPECT_EQ(asConverter.Convert(L"Old", std::int32_t(3), 0, boost::any())[0].name, L"New");
    EXPECT_TRUE(settings.ConvertProperty(L"Unknown", std::int32_t(3), 0).empty());
}

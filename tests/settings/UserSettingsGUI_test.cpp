/*
 * Tests how the tool's settings object stores values, announces changes over IPC, applies settings
 * received from the device service, and loads the machine and user files. A fixture points both
 * storage files into a temporary folder, and a recording sender takes the place of the IPC object.
 * Typically a test attaches a sender, calls the settings, then drains the recorded commands or
 * reads the files back. The sender, file paths and flavour are set through free or static
 * functions, so they must be in place before the settings act on them. Wire bytes are checked
 * through a separate python decoder, not the code under test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <mutex>
#include <sstream>

#include <boost/make_shared.hpp>
#include <json/json.h>

#include "SettingsTestSupport.h"
#include "foundation/commands/BCommand.h"
#include "foundation/version/Flavour.h"
#include "settings/schemas/FlagNotificationSender.h"
#include "settings/schemas/UserSettingsGUI.h"
#include "tests/support/Hex.h"

using namespace qxhelper;
using namespace settingstest;
using qxgui::UserSettingsGUI;

namespace
{

// Stands in for the IPC object: answers the process type and broadcast mask
// it is given and keeps every setting command handed to it.
class RecordingSender : public qxshared::IFlagNotificationSender
{
public:
    struct Sent
    {
        BCommandPtr command;
        std::uint32_t destination;
    };

    RecordingSender(std::uint32_t ownType, std::uint32_t broadcast) : m_ownType(ownType), m_broadcast(broadcast) {}

    void SendFlagNotification(std::uint8_t, bool) override {}
    std::uint32_t GetOwnProcessType() const override { return m_ownType; }
    // The configured mask is answered only when asked with running set. Asked with false, the
    // double reports no peers, so a caller that passes the wrong flag sends nothing and its case
    // fails.
    std::uint32_t GetBroadcastDestinations(bool running) override { return running ? m_broadcast : 0; }
    void SendSettingsCommand(const BCommandPtr& command, std::uint32_t destination) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent.push_back({command, destination});
    }

    std::vector<Sent> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Sent> sent;
        // Swapping empties the record under the same lock that guards additions, so each call
        // returns only what was sent since the last one and no command is lost or seen twice.
        sent.swap(m_sent);
        return sent;
    }

private:
    const std::uint32_t m_ownType;
    const std::uint32_t m_broadcast;
    std::mutex m_lock;
    std::vector<Sent> m_sent;
};

// Must differ from 8, the type that the machine file test uses as the owner of service settings.
constexpr std::uint32_t OwnType = 0x100000;

std::string GuiHex(const ByteArrayTuple& bytes) { return qxpeers::BytesToHex(bytes); }

// UTF-16LE with the terminator, as hex.
std::string Utf16Hex(const std::string& ascii) { return qxpeers::HexWide(ascii); }

// The commands decoded by the independent python codec: one JSON object per
// command, parameters as id -> hex.
std::vector<Json::Value> DecodeWithPeer(const std::vector<BCommandPtr>& commands)
{
    TempDir dir;
    std::ostringstream lines;
    for (const auto& command : commands)
        lines << GuiHex(command->Serialize()) << "\n";
    // One line of hex for each command. The decoder's output is matched to the commands by
    // position, so the order written here is the order of the returned vector.
    WriteFile(dir.File("commands.hex"), lines.str());

    std::string output;
    const int status =
        RunCommand("/usr/bin/python3 " + PeerPath("bcommand_wire.py") + " decode < " + dir.File("commands.hex"),
                   &output);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a vector. On failure the function therefore runs on, and a caller that
    // indexes the result has to check its size first.
    EXPECT_EQ(0, status) << output;
    std::vector<Json::Value> decoded;
    std::istringstream in(output);
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line))
    {
        Json::Value value;
        std::string errors;
        std::istringstream lineIn(line);
        EXPECT_TRUE(Json::parseFromStream(builder, lineIn, &value, &errors)) << line;
        decoded.push_back(value);
    }
    EXPECT_EQ(commands.size(), decoded.size()) << output;
    return decoded;
}

std::map<int, std::string> ParamsOf(const Json::Value& decoded)
{
    // JSON member names are text, so the ids are turned into numbers to compare with a map keyed
    // by int: "254" becomes 254.
    std::map<int, std::string> params;
    for (const auto& id : decoded["params"].getMemberNames())
        params[std::stoi(id)] = decoded["params"][id].asString();
    return params;
}

ByteArrayTuple GuiBytes(const std::string& text)
{
    // Holds the characters alone, without a terminator: "local" gives 5 bytes.
    boost::shared_array<std::uint8_t> data(new std::uint8_t[text.size()]);
    std::copy(text.begin(), text.end(), data.get());
    return ByteArrayTuple(text.size(), data);
}

// A received setting-change command: name in 1, value and its descriptor in
// 2 and 5.
BCommandPtr Received(const std::wstring& name, const PropertyValue& value)
{
    // Type 3 and class 1 are the same pair that SendAllUserSettings is checked to produce, so
    // received and sent commands have one form here.
    auto command = boost::make_shared<BCommand>(3, 1, nullptr);
    command->AddParamString(1, name);
    command->AddParamAny(2, value, 5);
    return command;
}

// Gives each test its own folder for the two storage files. TearDown runs before the members are
// destroyed, so the storage paths are switched away while m_dir still exists.
class ToolSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kind 1 is the machine file and kind 2 the user file. Both are redirected before a test
        // body makes its settings object, so no test touches the real files.
        CStorageTextfile::SetFilePathForKind(1, m_dir.WFile("global.conf"));
        CStorageTextfile::SetFilePathForKind(2, m_dir.WFile("client.conf"));
        qxversion::SetFlavour(29);
    }
    void TearDown() override
    {
        // The sender is not owned by the fixture alone. Left in place, it would go on recording in
        // the next test, and tests that begin without an IPC object would no longer do so.
        qxshared::SetFlagNotificationSender(nullptr);
        CStorageTextfile::SetFilePathForKind(1, L"");
        CStorageTextfile::SetFilePathForKind(2, L"");
    }

    // Replaces the sender installed before with a new, empty recorder. The test keeps a share of
    // it so that it can still drain the record after the code under test has used it.
    std::shared_ptr<RecordingSender> Attach(std::uint32_t ownType, std::uint32_t broadcast)
    {
        auto sender = std::make_shared<RecordingSender>(ownType, broadcast);
        qxshared::SetFlagNotificationSender(sender);
        return sender;
    }

    std::string Machine() const { return ReadFile(m_dir.File("global.conf")); }
    std::string User() const { return ReadFile(m_dir.File("client.conf")); }

    qxtestidentity::ProgramIdentityScope m_identity;
    TempDir m_dir;
    // Opened before SetUp switches to the device flavour (29), which logs to
    // its own fixed folder.
    LogView m_log;
};

// The complete text of a machine file without settings. Comparing the file with it later proves
// that nothing was written.
const char* const kGuiMachineHeader = "Quorix Global Settings\n"
                                   "# It is not recommended to edit this file manually\n"
                                   "\n"
                                   "\n";
const char* const kGuiUserHeader = "Quorix User Settings\n"
                                "# It is not recommended to edit this file manually\n"
                                "\n"
                                "\n";

} // namespace

// Works in two passes: the first sets the values and collects the commands, the second decodes
// them all in a single run of python and compares the parameters.
TEST_F(ToolSettings, SetValueAnnouncesTheChangeToTheRightPeers)
{
    // One object serves all the cases, so values carry over from row to row and the order of the
    // rows matters. The first row reports the default 8 as previous value, and the second reports
    // the 16 that the first one stored.
    UserSettingsGUI settings(L"Test");
    // The password keys start empty; give one a previous value.
    settings.SetValue(L"CBWPassword", L"old", 0, ChangedByUser);

    const struct
    {
        const wchar_t* key;
        PropertyValue value;
        // The mask the recorder answers with. Ordinary keys are sent to exactly this mask, while
        // the announced 0x8 keys go to 1 whatever it is: CBWPassword has 0x4 here and is still
        // expected at 1.
        std::uint32_t broadcast;
        // 0: nothing sent.
        std::uint32_t destination;
        // Expected wire parameters when sent: 2, 5, 4, 6 (4 and 6 absent
        // for nullptr).
        const char* value2;
        // The descriptor depends on the type of the value: the int32 rows carry 0000000002000000,
        // the bool rows 0000000010000000 and the string rows 0000000008000000. The flags that mark
        // a key as service-owned do not show up in it.
        const char* type5;
        // The value held just before the call, encoded like the new one. For CBWPassword it is the
        // "old" set above as UTF-16LE: 6f00 6c00 6400 and the terminator 0000.
        const char* previous4;
        const char* type6;
    } cases[] = {
        // An ordinary user setting goes to whoever answered the handshake.
        {L"Remote_Colors", std::int32_t(16), 0x4, 0x4, "10000000", "0000000002000000", "08000000", "0000000002000000"},
        // Unchanged values are announced all the same.
        {L"Remote_Colors", std::int32_t(16), 0x4, 0x4, "10000000", "0000000002000000", "10000000", "0000000002000000"},
        {L"ClientTabs", false, 0x104, 0x104, "00", "0000000010000000", "01", "0000000010000000"},
        // Nobody to tell.
        {L"Remote_Colors", std::int32_t(32), 0, 0, nullptr, nullptr, nullptr, nullptr},
        // 0x10 keys are never announced.
        {L"EnableTestAutomation", true, 0x4, 0, nullptr, nullptr, nullptr, nullptr},
        {L"ControlPanelSeeThrough", false, 0x4, 0, nullptr, nullptr, nullptr, nullptr},
        // 0x8 keys belong to the device service: sent there even with no
        // peer in the broadcast mask.
        {L"CLMPasswordId", L"pw", 0, 1, "700077000000", "0000000008000000", "0000", "0000000008000000"},
        {L"CBWPassword", L"new", 0x4, 1, "6e00650077000000", "0000000008000000", "6f006c0064000000",
         "0000000008000000"},
        // Service-owned and not announced: stored, never sent.
        {L"Version", L"1.2", 0x4, 0, nullptr, nullptr, nullptr, nullptr},
        // An unregistered key has no descriptor and no previous value.
        {L"NoSuchSetting", std::int32_t(5), 0x4, 0x4, "05000000", "0000000002000000", nullptr, nullptr},
    };

    std::vector<BCommandPtr> sentCommands;
    // Silent cases leave no command, so positions in the two lists drift apart. Cases 3 to 5 send
    // nothing, which makes the command at index 3 belong to case 6. This list keeps that link.
    std::vector<std::size_t> sentCases;
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE(qxstd::ToUtf8(c.key) + " case " + std::to_string(i));
        // A new recorder for each case brings that case's mask and an empty record.
        const auto sender = Attach(OwnType, c.broadcast);
        settings.SetValue(c.key, c.value, 0, ChangedByUser);
        // Checked before looking at the record, because storing must succeed whether or not the
        // change is announced.
        EXPECT_TRUE(settings.GetValue(c.key) == c.value);
        const auto sent = sender->Take();
        if (c.destination == 0)
        {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // Stops the test here when the count is wrong, since the next lines read the first
        // element.
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(c.destination, sent[0].destination);
        sentCommands.push_back(sent[0].command);
        sentCases.push_back(i);
    }

    const std::vector<Json::Value> decoded = DecodeWithPeer(sentCommands);
    // The loop looks up sentCases by the index of the decoded object, so a missing or surplus line
    // would pair commands with the wrong case or read past the end.
    ASSERT_EQ(sentCases.size(), decoded.size());
    for (std::size_t n = 0; n < decoded.size(); ++n)
    {
        const auto& c = cases[sentCases[n]];
        SCOPED_TRACE(qxstd::ToUtf8(c.key) + " case " + std::to_string(sentCases[n]));
        EXPECT_EQ(3, decoded[n]["type"].asInt());
        // The whole map is compared, so an extra parameter fails the case just as a missing one
        // does. That is how the unregistered key is shown to carry neither 4 nor 6.
        std::map<int, std::string> expected = {
            {1, Utf16Hex(qxstd::ToUtf8(c.key))}, {2, c.value2}, {5, c.type5}, {254, "01"}};
        if (c.previous4 != nullptr)
        {
            expected[4] = c.previous4;
            expected[6] = c.type6;
        }
        EXPECT_EQ(expected, ParamsOf(decoded[n]));
    }
}

TEST_F(ToolSettings, WithoutAnIpcObjectChangesStayLocal)
{
    UserSettingsGUI settings(L"Test");
    // No sender is installed at this point, so this also shows that setting a value copes with a
    // null one.
    settings.SetValue(L"Remote_Colors", std::int32_t(16), 0, ChangedByUser);
    EXPECT_EQ(16, settings.GetInt(L"Remote_Colors"));

    // An IPC object that appears later does not hear of earlier changes.
    const auto sender = Attach(OwnType, 0x4);
    EXPECT_TRUE(sender->Take().empty());
}

TEST_F(ToolSettings, ServiceOwnedMachineSettingsGoThroughTheMachineFileOnlyForTheOwnerType)
{
    // The file starts with the bare header, which lets the first half of the test compare the
    // whole text instead of searching for a key.
    WriteFile(m_dir.File("global.conf"), kGuiMachineHeader);
    UserSettingsGUI settings(L"Test");

    // This tool's own type keeps the value in memory: the machine file is
    // the service's.
    Attach(OwnType, 0x4);
    settings.SetValue(L"IPC_Port_Service", std::int32_t(6001), 0, ChangedByUser);
    EXPECT_EQ(6001, settings.GetInt(L"IPC_Port_Service"));
    EXPECT_EQ(std::string(kGuiMachineHeader), Machine());

    // The settings object was made before this sender, yet the new type 8 takes effect. The
    // process type is therefore looked up when a value is set and not remembered from
    // construction.
    const auto owner = Attach(8, 0x4);
    settings.SetValue(L"IPC_Port_Service", std::int32_t(6002), 0, ChangedByUser);
    EXPECT_EQ(6002, settings.GetInt(L"IPC_Port_Service"));
    EXPECT_NE(std::string::npos, Machine().find("[int32] IPC_Port_Service = 6002")) << Machine();
    // Marked not to be announced (0x4), whatever path stored it.
    EXPECT_TRUE(owner->Take().empty());
}

TEST_F(ToolSettings, SendAllUserSettingsSendsEveryAnnounceableSettingOnce)
{
    UserSettingsGUI settings(L"Test");
    // Set before a sender exists, so it leaves no trace in the record. As 16 differs from the
    // default 8, the check at the end can tell the current value from the default.
    settings.SetValue(L"Remote_Colors", std::int32_t(16), 0, ChangedByUser);

    // Without an IPC object nothing is sent (and nothing fails).
    settings.SendAllUserSettings();

    const auto sender = Attach(OwnType, 0x4);
    settings.SendAllUserSettings();
    const auto sent = sender->Take();

    std::map<std::wstring, BCommandPtr> byKey;
    for (const auto& s : sent)
    {
        EXPECT_EQ(0x4u, s.destination);
        const std::wstring key = s.command->GetParamString(1).second;
        // emplace reports false for a key that is already there, which turns a repeated setting
        // into a failure.
        EXPECT_TRUE(byKey.emplace(key, s.command).second) << qxstd::ToUtf8(key) << " sent twice";
        const PropertyFlags descriptor = settings.GetPropertyFlags(key);
        // The flags are read from the settings object, since the descriptor on the wire does not
        // carry them.
        EXPECT_EQ(0u, descriptor & (F_NotAnnounced | F_ServiceOwned | F_NotAnnouncedToo)) << qxstd::ToUtf8(key);
        EXPECT_NE(0u, GetTypeWord(descriptor)) << qxstd::ToUtf8(key);
        // A full value, no previous one.
        EXPECT_TRUE(s.command->GetParamAny(2, 5).second == settings.GetValue(key)) << qxstd::ToUtf8(key);
        EXPECT_FALSE(s.command->HasParam(4));
        EXPECT_FALSE(s.command->HasParam(6));
        EXPECT_EQ(3, s.command->GetCommandType());
        EXPECT_EQ(1, s.command->GetCommandClass());
    }

    // Every property that qualifies is there.
    std::size_t announceable = 0;
    settings.ForEachProperty(
        [&](const std::wstring& key, PropertyFlags descriptor, const PropertyValue&) {
            // 0x1C is 0x10 + 0x8 + 0x4, so one of these bits is enough to keep a setting out. A
            // type word of 0 excludes it too.
            if (GetTypeWord(descriptor) != 0 && (descriptor & 0x1C) == 0)
            {
                ++announceable;
                EXPECT_EQ(1u, byKey.count(key)) << qxstd::ToUtf8(key);
            }
        },
        false);
    // Each qualifying key was found and none came twice, so equal counts mean that nothing else
    // was sent either.
    EXPECT_EQ(announceable, sent.size());

    // Spot checks across the three excluding flags.
    for (const wchar_t* key : {L"EnableTestAutomation", L"ControlPanelSeeThrough", L"CLMPasswordId", L"CBWPassword",
                               L"Version", L"Log_Level", L"IPC_Port_Service"})
        EXPECT_EQ(0u, byKey.count(key)) << qxstd::ToUtf8(key);
    // Has to stop the test when the key is missing: the map's operator[] would insert a null
    // pointer, and the next line would follow it.
    ASSERT_EQ(1u, byKey.count(L"Remote_Colors"));
    EXPECT_EQ(16, byKey[L"Remote_Colors"]->GetParamValue<std::int32_t>(2).second);
    EXPECT_EQ(1u, byKey.count(L"ClientTabs"));
}

// Each row is one received command against one local state, and checks the result, the stored
// value, the change signal, the log and that nothing is sent back.
TEST_F(ToolSettings, ReceivedSettingsFollowThePasswordRuleAndTheSettingsTypes)
{
    const ByteArrayTuple localBytes = GuiBytes("local");
    const ByteArrayTuple serviceBytes = GuiBytes("service");
    const struct
    {
        const char* what;
        const wchar_t* key;
        PropertyValue local; // set before, undefined: left at the default
        BCommandPtr command;
        // True only where a password set locally is kept against a different value of the right
        // type. The other rows, dropped values included, expect false.
        bool expectedResult;
        PropertyValue expectedValue;
        // Not simply whether the value differs: an ordinary key received with its current value
        // expects 0, but a local password received with an equal value expects 1.
        int changes; // change signals fired
        const char* logged; // nullptr: nothing expected in the log
    } cases[] = {
        {"ordinary key takes the service's value", L"Remote_Colors", PropertyValue(), Received(L"Remote_Colors", 32),
         false, std::int32_t(32), 1, nullptr},
        {"ordinary key with the current value", L"Remote_Colors", std::int32_t(16),
         Received(L"Remote_Colors", std::int32_t(16)), false, std::int32_t(16), 0, nullptr},
        {"password at its default takes the service's", L"CLMPasswordId", PropertyValue(),
         Received(L"CLMPasswordId", L"svc"), false, L"svc", 1, nullptr},
        {"password set here keeps its value", L"CLMPasswordId", L"mine", Received(L"CLMPasswordId", L"svc"), true,
         L"mine", 0, nullptr},
        {"password set here and received equal", L"CBWPassword", L"same", Received(L"CBWPassword", L"same"), false,
         L"same", 1, nullptr},
        {"byte password set here keeps its value", L"CLMPasswordData", localBytes,
         Received(L"CLMPasswordData", serviceBytes), true, localBytes, 0, nullptr},
        {"byte password at its default takes the service's", L"CLMPasswordData", PropertyValue(),
         Received(L"CLMPasswordData", serviceBytes), false, serviceBytes, 1, nullptr},
        {"value of the wrong type is dropped", L"Remote_Colors", std::int32_t(16), Received(L"Remote_Colors", L"16"),
         false, std::int32_t(16), 0, "value of the wrong type for 'Remote_Colors' dropped"},
        // A different value of the wrong type for a local password is no
        // reason to answer with the local one.
        {"password of the wrong type is dropped", L"CLMPasswordId", L"mine",
         Received(L"CLMPasswordId", std::int32_t(5)), false, L"mine", 0,
         "value of the wrong type for 'CLMPasswordId' dropped"},
        {"missing value is dropped", L"Remote_Colors", std::int32_t(16),
         [] {
             // Built by hand because Received would add a value and a descriptor. This command has
             // the name only, and is expected to be treated like a value of the wrong type.
             auto command = boost::make_shared<BCommand>(3, 1, nullptr);
             command->AddParamString(1, L"Remote_Colors");
             return command;
         }(),
         false, std::int32_t(16), 0, "value of the wrong type for 'Remote_Colors' dropped"},
        {"vector descriptor without an element type", L"MainWindowSize", std::vector<std::int32_t>{1, 2},
         [] {
             auto command = Received(L"MainWindowSize", std::vector<std::int32_t>{3});
             // Adds parameter 5 again with the vector flag alone. The case depends on this taking
             // the place of the full descriptor from Received.
             command->AddParamValue(5, static_cast<std::uint64_t>(F_Vector));
             return command;
         }(),
         false, std::vector<std::int32_t>{1, 2}, 0, "value of 'MainWindowSize' dropped"},
        {"malformed vector", L"MainWindowSize", std::vector<std::int32_t>{1, 2},
         [] {
             auto command = Received(L"MainWindowSize", std::vector<std::int32_t>{3});
             // Only the value bytes are damaged here. The descriptor from Received stays intact,
             // so this case reaches the vector's content and not the descriptor check of the case
             // before.
             const std::uint8_t truncated[] = {9, 0, 0, 0, 1};
             command->AddParam(2, truncated, sizeof truncated);
             return command;
         }(),
         false, std::vector<std::int32_t>{1, 2}, 0, "value of 'MainWindowSize' dropped"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new object for each case, because the password rule depends on whether a value was set
        // locally and an earlier case would leave one behind.
        UserSettingsGUI settings(L"Test");
        // The local value goes in before the sender and the change handler are attached. Otherwise
        // its own announcement and signal would be counted as effects of the received command.
        if (c.local.Index() != PV_Undefined)
            settings.SetValue(c.key, c.local, 0, ChangedByUser);
        // Applied values are not announced back to where they came from.
        const auto sender = Attach(OwnType, 0x4);
        int changes = 0;
        auto connection = settings.ConnectValueChanged(
            c.key, [&](const std::wstring&, const PropertyValue&) { ++changes; }, false);

        // The log is shared by all cases and two of them expect the same line about Remote_Colors,
        // so the starting point is set anew before each command.
        m_log.Mark();
        EXPECT_EQ(c.expectedResult, settings.HandleReceivedSetting(c.command));
        EXPECT_TRUE(settings.GetValue(c.key) == c.expectedValue);
        EXPECT_TRUE(sender->Take().empty());
        EXPECT_EQ(c.changes, changes);
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(m_log.Contains(c.logged)) << m_log.Since();
        }
        // The handler holds a reference to the counter, which is destroyed before the settings
        // object, so it must be gone by the end of the round.
        connection.disconnect();
        // Without this the next round's local value would still be announced to this round's
        // recorder.
        qxshared::SetFlagNotificationSender(nullptr);
    }

    UserSettingsGUI settings(L"Test");
    EXPECT_FALSE(settings.HandleReceivedSetting(nullptr));
    // A command without a name changes nothing.
    auto nameless = boost::make_shared<BCommand>(3, 1, nullptr);
    // Value and descriptor are well formed, so the missing name is the only thing that can make
    // the command fail to apply.
    nameless->AddParamAny(2, std::int32_t(3), 5);
    EXPECT_FALSE(settings.HandleReceivedSetting(nameless));
}

// Compares two signals for the same command: the report signal fires for a well-typed value even
// if nothing is stored, the change signal only if the local value is affected.
TEST_F(ToolSettings, EveryWellTypedReportOfTheServiceIsToldAlsoOneThatChangesNothing)
{
    // A writer waits for the service's report of its own value: that report
    // changes nothing locally, so only the report signal can show it.
    struct Case
    {
        const char* what;
        const wchar_t* key;
        PropertyValue local;
        BCommandPtr command;
        int reports;
        int changes;
    };
    // A bool for a key that holds an int32, so the value is dropped and neither signal may fire.
    auto wrongType = Received(L"Remote_Colors", true);
    const Case cases[] = {
        {"the value held already", L"EulaAccepted", PropertyValue(true), Received(L"EulaAccepted", true), 1, 0},
        {"another value", L"EulaAccepted", PropertyValue(true), Received(L"EulaAccepted", false), 1, 1},
        {"a password kept against the service's", L"CBWPassword", PropertyValue(std::wstring(L"mine")),
         Received(L"CBWPassword", std::wstring(L"theirs")), 1, 0},
        {"a value of the wrong type", L"Remote_Colors", PropertyValue(std::int32_t(16)), wrongType, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UserSettingsGUI settings(L"Test");
        // Set before either handler is connected, so that only the received command can add to the
        // counts.
        settings.SetValue(c.key, c.local, 0, ChangedByUser);
        std::vector<std::pair<std::wstring, PropertyValue>> reports;
        int changes = 0;
        auto reported = settings.ConnectReported([&](const std::wstring& key, const PropertyValue& value)
                                                 { reports.emplace_back(key, value); });
        auto changed = settings.ConnectValueChanged(
            c.key, [&](const std::wstring&, const PropertyValue&) { ++changes; }, false);
        settings.HandleReceivedSetting(c.command);
        // Stops the test on a wrong count, because the block below reads the first report.
        ASSERT_EQ(std::size_t(c.reports), reports.size());
        if (c.reports == 1)
        {
            EXPECT_EQ(c.key, reports[0].first);
            // The report carries the value as received, not the one kept. In the password case it
            // holds "theirs" while the local value remains "mine".
            EXPECT_TRUE(reports[0].second == c.command->GetParamAny(2, 5).second);
        }
        EXPECT_EQ(c.changes, changes);
        reported.disconnect();
        changed.disconnect();
    }
}

TEST_F(ToolSettings, CreateLoadsTheMachineFileWithoutToolExcludedSettings)
{
    // Remote_Colors is a user setting the tool reads from the machine file;
    // RecentMeetings carries 0x80 and is left out of that load.
    WriteFile(m_dir.File("global.conf"), std::string(kGuiMachineHeader) +
                                             "[int32] Remote_Colors = 16\n"
                                             "[strng] RecentMeetings = \"from file\"\n");
    // Uses a key that the machine file does not name, so a 7 in the settings could only have come
    // from this file.
    WriteFile(m_dir.File("client.conf"), std::string(kGuiUserHeader) + "[int32] Remote_Compression = 7\n");
    const std::string userFile = User();

    // A peer already on the link does not hear of "Version".
    const auto sender = Attach(OwnType, 0x4);
    const auto settings = UserSettingsGUI::Create(L"14.1.75 Sandovar");
    EXPECT_TRUE(sender->Take().empty());

    EXPECT_EQ(16, settings->GetInt(L"Remote_Colors"));
    EXPECT_EQ(L"", settings->GetString(L"RecentMeetings"));
    EXPECT_EQ(L"14.1.75 Sandovar", settings->GetString(L"Version"));
    EXPECT_EQ(L"14.1.75 Sandovar", settings->GetVersion());
    // Loads a second time to see the result that Create does not hand out: true when the machine
    // file is there, whereas the next test expects false without one.
    EXPECT_TRUE(settings->InitFromFiles());

    // The checks above hold for any user. GTEST_SKIP leaves the test at once, so only the part
    // about the user file is lost when not run as root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the user file is only left alone when run as root";
    // Run as root the user file is neither read nor written.
    EXPECT_EQ(100, settings->GetInt(L"Remote_Compression"));
    settings->SetValue(L"Remote_Compression", std::int32_t(9), 0, ChangedByUser);
    EXPECT_EQ(userFile, User());
}

TEST_F(ToolSettings, MissingMachineFileLeavesTheDefaults)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "elsewhere the user file step decides the result";
    UserSettingsGUI settings(L"14.1.75 Sandovar");
    EXPECT_FALSE(settings.InitFromFiles());
    EXPECT_EQ(8, settings.GetInt(L"Remote_Colors"));
    // The version comes from the constructor's argument and not from a file, so it is there even
    // though loading failed.
    EXPECT_EQ(L"14.1.75 Sandovar", settings.GetString(L"Version"));
}

TEST_F(ToolSettings, OutsideTheDeviceSetupTheUserFileIsReadAndKeptUpToDate)
{
    // A flavour that is no system service: the user file is read after the
    // machine file and receives later changes.
    qxversion::SetFlavour(2);
    // Both files set the same key to different values, so the result shows which was applied last:
    // 32 from the user file replaces 16 from the machine file.
    WriteFile(m_dir.File("global.conf"), std::string(kGuiMachineHeader) + "[int32] Remote_Colors = 16\n");
    WriteFile(m_dir.File("client.conf"), std::string(kGuiUserHeader) + "[int32] Remote_Colors = 32\n");
    {
        const auto settings = UserSettingsGUI::Create(L"Test");
        EXPECT_EQ(32, settings->GetInt(L"Remote_Colors"));
        settings->SetValue(L"Remote_Compression", std::int32_t(9), 0, ChangedByUser);
    }
    EXPECT_NE(std::string::npos, User().find("[int32] Remote_Compression = 9")) << User();

    // With administrator rights required the user file is not read, but
    // still receives changes.
    {
        UserSettingsGUI settings(L"Test");
        // Has to come before InitFromFiles, because this setting decides during the load whether
        // the user file is read.
        settings.SetValue(L"Security_Adminrights", true, 1, ChangedByUser);
        settings.InitFromFiles();
        // The machine file's 16 stands, although the user file was started with 32, which shows
        // that the second file was passed over.
        EXPECT_EQ(16, settings.GetInt(L"Remote_Colors"));
        settings.SetValue(L"Remote_QualityMode", std::int32_t(2), 0, ChangedByUser);
    }
    EXPECT_NE(std::string::npos, User().find("[int32] Remote_QualityMode = 2")) << User();
}

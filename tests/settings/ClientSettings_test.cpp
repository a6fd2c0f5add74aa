/*
 * Checks the properties that the client and user settings objects register against JSON tables
 * kept as test data, in several flavours, and then pins the behaviour of single properties. A
 * table is filtered for one flavour and turned into a map of expected entries; the settings object
 * is asked for its keys, and those of its base object are subtracted before the two are compared.
 * The flavour lives outside the objects and the properties are registered during construction, so
 * the flavour is set first and the objects are built afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include <json/json.h>

#include "SettingsTestSupport.h"
#include "foundation/system/HostName.h"
#include "foundation/version/Flavour.h"
#include "settings/schemas/ClientSettings.h"
#include "settings/schemas/FlagNotificationSender.h"
#include "settings/schemas/UserSettings.h"

using namespace qxhelper;
using namespace settingstest;

namespace
{

// Both overrides do nothing and return false, so the object can be constructed here and holds just
// what its constructors register, with no settings read from files.
class TestUserSettings : public qxshared::UserSettings
{
public:
    TestUserSettings() : UserSettings(L"Test") {}
    bool InitFromFiles() override { return false; }
    bool HandleReceivedSetting(const BCommandPtr&) override { return false; }
};

struct GoldenEntry
{
    PropertyValue value;
    PropertyFlags descriptor = 0;
    // Set for rows whose default is null in the table; their flags are still checked, their
    // default value is not.
    bool computed = false;
};

// The environment variable wins over the path compiled in as QX_SOURCE_DIR. A parse failure is
// only recorded, and the caller goes on with whatever root holds: the ASSERT macros return without
// a value and do not compile in a function that returns one.
Json::Value LoadGolden(const std::string& name)
{
    const char* source = std::getenv("QX_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : QX_SOURCE_DIR) + "/tests/settings/data/" + name);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << name << ": " << errors;
    return root;
}

// The casts pick the alternative of PropertyValue that the type column names, so a 32-bit row
// cannot turn into a 64-bit value. For bytes and the three list types the JSON value is not read:
// such rows stand for an empty default.
PropertyValue GoldenValue(const std::string& type, const Json::Value& value)
{
    if (type == "bool")
        return value.asBool();
    if (type == "i32")
        return std::int32_t(value.asInt());
    if (type == "i64")
        return std::int64_t(value.asInt64());
    if (type == "string")
        return qxstd::FromUtf8(value.asString());
    if (type == "bytes")
        return ByteArrayTuple(0, boost::shared_array<std::uint8_t>());
    if (type == "i32vec")
        return std::vector<std::int32_t>();
    if (type == "stringvec")
        return std::vector<std::wstring>();
    if (type == "bytesvec")
        return std::vector<ByteArrayTuple>();
    ADD_FAILURE() << "unknown type " << type;
    return PropertyValue();
}

// The golden keys that exist in the given flavour, with what the flavour
// changes applied.
std::map<std::wstring, GoldenEntry> GoldenKeys(const std::string& file, std::int32_t flavour)
{
    std::map<std::wstring, GoldenEntry> keys;
    const Json::Value root = LoadGolden(file);
    for (const Json::Value& row : root["keys"])
    {
        // Rows marked module are dropped in every flavour, rows marked 28 exist only in flavour
        // 28, and rows marked not28 in all the others. A row without the mark reads as an empty
        // text and is kept.
        const std::string only = row.get("only", "").asString();
        if (only == "module" || (only == "28" && flavour != 28) || (only == "not28" && flavour == 28))
            continue;
        GoldenEntry entry;
        // Flags are written as hexadecimal text and need 64 bits: 0x220000002, for example, is
        // larger than any 32-bit number. std::stoull throws on text that is no number, which ends
        // the test.
        entry.descriptor = std::stoull(row["descriptor"].asString(), nullptr, 16);
        entry.computed = row["default"].isNull();
        if (!entry.computed)
            entry.value = GoldenValue(row["type"].asString(), row["default"]);
        if (flavour == 28 && row.isMember("flavour28"))
        {
            const Json::Value& change = row["flavour28"];
            if (change.isMember("descriptor"))
                entry.descriptor = std::stoull(change["descriptor"].asString(), nullptr, 16);
            if (change.isMember("default"))
                entry.value = GoldenValue(row["type"].asString(), change["default"]);
        }
        // A key listed twice for the same flavour fails here, and the first row stays in the map.
        EXPECT_TRUE(keys.emplace(qxstd::FromUtf8(row["key"].asString()), entry).second) << row["key"].asString();
    }
    return keys;
}

std::set<std::wstring> KeysOf(ISettings& settings)
{
    std::set<std::wstring> keys;
    settings.ForEachProperty([&](const std::wstring& key, PropertyFlags, const PropertyValue&) { keys.insert(key); },
                             false);
    return keys;
}

// Every key the object adds on top of the base object matches the golden
// table, and no key is missing or extra.
void ExpectSchema(ISettings& settings, const std::set<std::wstring>& baseKeys,
                  const std::map<std::wstring, GoldenEntry>& golden)
{
    // Keys the base object already has are left out of added, so a golden table must list only new
    // keys; a base key in it would show up as expected but never added.
    std::set<std::wstring> added;
    for (const std::wstring& key : KeysOf(settings))
        if (baseKeys.count(key) == 0)
            added.insert(key);

    std::set<std::wstring> expected;
    for (const auto& entry : golden)
        expected.insert(entry.first);
    EXPECT_EQ(expected, added);

    for (const auto& entry : golden)
    {
        const std::string key = qxstd::ToUtf8(entry.first);
        EXPECT_EQ(entry.second.descriptor, settings.GetPropertyFlags(entry.first)) << key;
        if (!entry.second.computed)
        {
            EXPECT_TRUE(entry.second.value == settings.GetDefaultValue(entry.first)) << key;
        }
    }
}

// Each test gets a fresh fixture, but the flavour and the notification sender outlive it. SetUp
// therefore undoes a flavour left by an earlier test, and TearDown drops a sender that a test
// installed.
class Schemas : public ::testing::Test
{
protected:
    void SetUp() override { qxversion::SetFlavour(29); }
    void TearDown() override { qxshared::SetFlagNotificationSender(nullptr); }
    qxtestidentity::ProgramIdentityScope m_identity;
    LogView m_log;
};

std::set<std::wstring> BaseKeys(PropertyFlags settingsType)
{
    Settings base(L"Base", settingsType, {}, 0);
    return KeysOf(base);
}

// The baseline for a user object. Call it after SetFlavour, since the client's own keys are
// registered while it is constructed.
std::set<std::wstring> ClientKeys()
{
    qxclientbase::ClientSettings client(L"Client", 2, {}, 0);
    return KeysOf(client);
}

} // namespace

TEST_F(Schemas, ClientKeysMatchTheGoldenTableInBothFlavours)
{
    for (const std::int32_t flavour : {29, 28})
    {
        SCOPED_TRACE(flavour);
        qxversion::SetFlavour(flavour);
        qxclientbase::ClientSettings client(L"Client", 1, {}, 0);
        const auto golden = GoldenKeys("client_schema.json", flavour);
        // 208 listed, minus the three module policies this build leaves out.
        EXPECT_EQ(205u, golden.size());
        ExpectSchema(client, BaseKeys(1), golden);
    }
}

TEST_F(Schemas, UserKeysMatchTheGoldenTableWithTheirCountPerFlavour)
{
    // The table also carries its own totals. A key added to the user schema needs a row, a new
    // total in the file and a new count below, or one of the two count checks fails.
    const Json::Value counts = LoadGolden("user_schema.json");
    const struct
    {
        std::int32_t flavour;
        std::size_t count;
    } cases[] = {{29, 397}, {28, 402}, {4, 397}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flavour);
        qxversion::SetFlavour(c.flavour);
        const std::set<std::wstring> clientKeys = ClientKeys();
        TestUserSettings user;
        const auto golden = GoldenKeys("user_schema.json", c.flavour);
        EXPECT_EQ(c.count, golden.size());
        EXPECT_EQ(c.flavour == 28 ? counts["count_flavour28"].asUInt() : counts["count_other"].asUInt(), c.count);
        ExpectSchema(user, clientKeys, golden);
    }
}

TEST_F(Schemas, FlavourDependentDefaults)
{
    using Row = std::pair<const wchar_t*, PropertyValue>;
    // The golden tables tell only flavour 28 from the rest. Values that also vary among the others
    // are pinned here: MinimizeToTray is false in 29 but true in 4, and BuddyLoginFlags is 0 in 29
    // but 7 in 23 and 24.
    const struct
    {
        std::int32_t flavour;
        std::vector<Row> expected;
        // Keys that must not be registered in this flavour, such as MeetingNotifications in 29,
        // which exists with default 7 in 28.
        std::vector<const wchar_t*> absent;
    } cases[] = {
        {29,
         {{L"Always_Online", true},
          {L"UpdateCheckInterval", std::int32_t(0)},
          {L"Apply_Blacklist_Or_Whitelist_On_Meeting", false},
          {L"ChatToThisMachine", false},
          {L"EnableDiscovery", false},
          {L"MultiUserSupport", true},
          {L"AutoUpdateMode", std::int32_t(3)},
          {L"CmiProvisionPort", std::int32_t(18883)},
          {L"CmiAuthenticatedPort", std::int32_t(18884)},
          {L"MsgBoxDefaultTimeout", std::int32_t(30)},
          {L"VersionInfo", L"3.0"},
          {L"IPC_Port_Service", std::int32_t(5939)},
          {L"MinimizeToTray", false},
          {L"Pres_RemoveWallpaper", true},
          {L"AccessControl\\AC_Pres_Autostart", true},
          {L"MsgBoxDontShow\\PasswordOnSessionEnd", true},
          {L"MultiMedia\\RemoteAudioSendEnabled", false},
          {L"MultiMedia\\MultiModalUserEndpointSelectionTriggeringEnabled", false},
          {L"MsgBoxDontShow\\DontShowMeetingIntro", false},
          {L"BuddyLoginFlags", std::int32_t(0)},
          {L"ActivateNewPanel", false},
          {L"Custom_UseHooks", true},
          {L"Custom_UseAeroGlass", false},
          {L"Custom_DisableGuiAnimations", true},
          {L"Username", GetHostName()}},
         {L"MeetingNotifications", L"KeepMeSignedIn", L"OnboardingPresenterShown", L"OnboardingMainViewShown",
          L"GlintAnnouncementShown", L"Remote_Settings_Antivirus_Policy", L"Remote_Settings_Backup_Policy",
          L"Remote_Settings_RemoteManagement_Policy"}},
        {28,
         {{L"Always_Online", true},
          {L"UpdateCheckInterval", std::int32_t(3)},
          {L"ChatToThisMachine", true},
          {L"MultiUserSupport", false},
          {L"MeetingNotifications", std::int32_t(7)},
          {L"KeepMeSignedIn", true},
          {L"ActivateNewPanel", true},
          {L"MinimizeToTray", true},
          {L"Pres_RemoveWallpaper", false},
          {L"AccessControl\\AC_Pres_Autostart", false},
          {L"MultiMedia\\RemoteAudioSendEnabled", true},
          {L"MsgBoxDontShow\\DontShowMeetingIntro", true}},
         {}},
        {4,
         {{L"Always_Online", true},
          {L"Apply_Blacklist_Or_Whitelist_On_Meeting", true},
          {L"MinimizeToTray", true},
          {L"MsgBoxDontShow\\PasswordOnSessionEnd", false}},
         {}},
        {23, {{L"BuddyLoginFlags", std::int32_t(7)}, {L"Always_Online", false}}, {}},
        {24, {{L"BuddyLoginFlags", std::int32_t(7)}}, {}},
        {2, {{L"Always_Online", true}}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flavour);
        qxversion::SetFlavour(c.flavour);
        TestUserSettings user;
        for (const Row& row : c.expected)
        {
            // Nothing has been set on the new object, so the current value has to equal the
            // default.
            EXPECT_TRUE(row.second == user.GetValue(row.first)) << qxstd::ToUtf8(row.first);
            EXPECT_TRUE(row.second == user.GetDefaultValue(row.first)) << qxstd::ToUtf8(row.first);
        }
        for (const wchar_t* key : c.absent)
        {
            EXPECT_FALSE(user.IsPropertyRegistered(key)) << qxstd::ToUtf8(key);
            EXPECT_EQ(0, user.GetInt(key));
        }
    }
}

TEST_F(Schemas, MessageBoxTimeoutIsKeptWithinItsRange)
{
    const struct
    {
        // Requests below 10 are raised to 10 and those above 300 lowered to 300; the two limits
        // themselves pass unchanged. The smallest 32-bit value is written as a subtraction because
        // 2147483648 does not fit an int literal.
        PropertyValue requested;
        std::int32_t stored;
    } cases[] = {
        {std::int32_t(5), 10},   {std::int32_t(301), 300}, {std::int32_t(300), 300},
        {std::int32_t(10), 10},  {std::int32_t(-1), 10},   {std::int32_t(45), 45},
        {std::int32_t(2147483647), 300}, {std::int32_t(-2147483647 - 1), 10},
    };
    // The object is reused for all rows. The first request of 5 has to replace the default with
    // 10, which a handler that merely ignored bad values would not do.
    qxclientbase::ClientSettings settings(L"Client", 1, {}, 0);
    for (const auto& c : cases)
    {
        settings.SetValue(L"MsgBoxDefaultTimeout", c.requested, 0, ChangedByUser);
        EXPECT_EQ(c.stored, settings.GetInt(L"MsgBoxDefaultTimeout"));
    }

    // A text never reaches the store: the settings object refuses the type,
    // and the handler itself stores nothing and logs when it is given one.
    settings.SetValue(L"MsgBoxDefaultTimeout", std::int32_t(77), 0, ChangedByUser);
    // 77 differs from both 60 and the default of 30, so finding it again proves that the text was
    // not converted and the value not reset.
    settings.SetValue(L"MsgBoxDefaultTimeout", L"60", 0, ChangedByUser);
    EXPECT_EQ(77, settings.GetInt(L"MsgBoxDefaultTimeout"));

    m_log.Mark();
    int stores = 0;
    EXPECT_FALSE(settings.ModifySetFun_MsgBoxDefaultTimeout(
        L"MsgBoxDefaultTimeout", L"60", [&](const std::wstring&, const PropertyValue&) { ++stores; }));
    EXPECT_EQ(0, stores);
    EXPECT_TRUE(m_log.Contains("!! ClientSettings::ModifySetFun_MsgBoxDefaultTimeout exception: ")) << m_log.Since();
    // nullptr becomes an empty std::function, and calling it throws. That exception reaches the
    // caller, unlike the type mismatch above, which ends as a false result and a log line.
    EXPECT_THROW(settings.ModifySetFun_MsgBoxDefaultTimeout(L"MsgBoxDefaultTimeout", std::int32_t(5), nullptr),
                 std::bad_function_call);
}

TEST_F(Schemas, ClientTabsChangeIsToldToTheDeviceServiceWhenThereIsAnIpcObject)
{
    struct Recorder : qxshared::IFlagNotificationSender
    {
        void SendFlagNotification(std::uint8_t id, bool value) override { sent.emplace_back(id, value); }
        std::vector<std::pair<std::uint8_t, bool>> sent;
    };

    TestUserSettings user;
    // Without an IPC object the value still changes.
    user.SetValue(L"ClientTabs", false, 0, ChangedByUser);
    EXPECT_FALSE(user.GetBool(L"ClientTabs"));

    const auto recorder = std::make_shared<Recorder>();
    qxshared::SetFlagNotificationSender(recorder);
    user.SetValue(L"ClientTabs", true, 0, ChangedByUser);
    user.SetValue(L"ClientTabs", false, 0, ChangedByLogic);
    user.SetValue(L"Remote_BlackScreen", true, 0, ChangedByUser);
    // ClientTabs is reported as id 119, for changes by the user and by logic alike. The change
    // made before the sender existed is not sent later, and Remote_BlackScreen adds nothing.
    const std::vector<std::pair<std::uint8_t, bool>> expected = {{119, true}, {119, false}};
    EXPECT_EQ(expected, recorder->sent);
}

TEST_F(Schemas, ADerivedSchemaOverridesAClientKey)
{
    struct Derived : qxclientbase::ClientSettings
    {
        // The base constructor has already registered this key, so the second AddProperty must
        // replace both the default and the flags.
        Derived() : ClientSettings(L"Derived", 2, {}, 0) { AddProperty(L"AutoUpdateMode", std::int32_t(1), 0x220000002); }
    } derived;
    EXPECT_EQ(1, derived.GetInt(L"AutoUpdateMode"));
    EXPECT_EQ(0x220000002u, derived.GetPropertyFlags(L"AutoUpdateMode"));
}

TEST_F(Schemas, PlaceholderAndServerEnvironment)
{
    EXPECT_EQ(L"**********", qxclientbase::GetPasswordPlaceholder());
    EXPECT_EQ(&qxclientbase::GetPasswordPlaceholder(), &qxclientbase::GetPasswordPlaceholder());

    qxclientbase::ClientSettings settings(L"Client", 1, {}, 0);
    EXPECT_FALSE(settings.UseSharedMemoryIPC(0x100000));
    EXPECT_FALSE(settings.UseSharedMemoryIPCFallback(0x100000));
    // The id stays 0 for an empty address, for a router address, and for that address with
    // Uses_CustomServer switched on.
    EXPECT_EQ(0, qxclientbase::GetServerEnvironmentId(settings, L""));
    EXPECT_EQ(0, qxclientbase::GetServerEnvironmentId(settings, L"router.example:5938"));
    settings.SetValue(L"Uses_CustomServer", true, 1, ChangedByUser);
    EXPECT_EQ(0, qxclientbase::GetServerEnvironmentId(settings, L"router.example:5938"));
}

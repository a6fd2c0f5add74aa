/*
 * Feeds the client and user policy converters with tables of policies and compares the settings
 * records they answer with. Convert takes a policy name, a value and a flag, and returns a list of
 * named values that carry this flag; a policy that is unknown or refused gives an empty list. Many
 * policies are JSON texts, and one text can fan out into a dozen records, so helper functions
 * build the long expected lists in the order the converter emits them. The last two tests use the
 * access control record directly and reach both converters through one settings object.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "foundation/version/Flavour.h"
#include "settings/schemas/ClientSettingsConverter.h"
#include "settings/schemas/InteractionDefaultsStorage.h"
#include "settings/schemas/PolicyReaders.h"
#include "settings/schemas/UserSettings.h"
#include "settings/schemas/UserSettingsConverter.h"

using namespace qxhelper;
using qxclientbase::RCAccessControl;

namespace
{

using Records = std::vector<std::pair<std::wstring, PropertyValue>>;

// Names the records with the index of the alternative each value holds, not the value itself, so a
// wrong count can be told from the message alone.
std::string Describe(const std::vector<ConvertedProperty>& result)
{
    std::string text;
    for (const auto& record : result)
        text += qxstd::ToUtf8(record.name) + "(" + std::to_string(record.value.Index()) + ") ";
    return text;
}

// Every record matches in name, value and order, and carries the caller's flag.
void ExpectRecords(const Records& expected, const std::vector<ConvertedProperty>& result, std::uint8_t flag)
{
    // Guards the indexing below. ASSERT leaves only this function, so the calling test goes on
    // with its next row.
    ASSERT_EQ(expected.size(), result.size()) << Describe(result);
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(expected[i].first, result[i].name) << i;
        EXPECT_TRUE(expected[i].second == result[i].value) << qxstd::ToUtf8(result[i].name);
        EXPECT_EQ(flag, result[i].flag) << qxstd::ToUtf8(result[i].name);
    }
}

// Typed empty lists: an empty list of texts and one of integers are different alternatives of
// PropertyValue, so a row has to say which one it expects.
const std::vector<std::wstring> kNoStrings;
const std::vector<std::int32_t> kNoInts;

// The twelve incoming rights in the order they are reported. Remote control and scripts have
// parameters of their own, the other ten share rest. With type 3 and AllowRemoteControl 1 the
// result is IncomingCustom(1, 0, 1): untouched rights are 0, but scripts start at 1.
Records IncomingCustom(std::int32_t remoteControl, std::int32_t rest, std::int32_t scripts)
{
    return {
        {L"AccessControl\\AC_Server_Custom_FileTransferAccess", rest},
        {L"AccessControl\\AC_Server_Custom_RemoteControlAccess", remoteControl},
        {L"AccessControl\\AC_Server_Custom_DisableRemoteImput", rest},
        {L"AccessControl\\AC_Client_Custom_ChangeDirAllowed", rest},
        {L"AccessControl\\AC_Server_Custom_ControlRemoteQX", rest},
        {L"AccessControl\\AC_Server_Custom_AllowVPN", rest},
        {L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop", rest},
        {L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox", rest},
        {L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox", rest},
        {L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters", rest},
        {L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters", rest},
        {L"AccessControl\\AC_Server_Custom_AllowExecuteScripts", scripts},
    };
}

Records Concat(Records a, const Records& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Converters : public ::testing::Test
{
protected:
    void SetUp() override { qxversion::SetFlavour(29); }
    qxtestidentity::ProgramIdentityScope m_identity;
    settingstest::LogView m_log;
    qxclientbase::ClientSettingsConverter m_client;
    qxshared::UserSettingsConverter m_user;
};

} // namespace

TEST_F(Converters, ClientPolicies)
{
    // Integer policies are checked against a range and some are renumbered: PasswordStrength keeps
    // 0, turns 2 into 4, 3 into 2 and 4 into 3, and refuses 5. IncomingLanConnections is split
    // into two switches: 0 gives neither, 1 only General_DirectLAN, 2 both, and 3 is refused.
    const struct
    {
        // Matched exactly: startWithSystem with a small first letter gives nothing, and neither
        // does Always_Online, which names a setting and not a policy.
        const wchar_t* name;
        // JSON members are filtered one at a time. In the blacklist ids 7, "8", 9.0 the text is
        // dropped and the whole number 9.0 becomes 9. WakeOnLan neighbours also accept digits in a
        // text, so 5, "12", "x", "-3", 7.0, true leaves 5, 12, 7. A WakeOnLan member that is
        // absent gives its default, while one of the wrong kind, such as Port "9", removes that
        // record.
        PropertyValue value;
        // Empty where the policy is refused or unknown. For AccessControlIncoming the type comes
        // first and Security_AcceptIncoming last, with the custom rights between them for type 3.
        // Type 2 is kept and accepts connections; type 7 is stored as 10 and turns them off.
        // Without AccessType there are no records at all.
        Records expected;
    } cases[] = {
        {L"StartWithSystem", true, {{L"Always_Online", true}}},
        {L"HideOnlineStatus", false, {{L"HideOnlineStateOfQX", false}}},
        {L"UseUDP", false, {{L"useUDP", false}}},
        {L"ChangesRequireAdmin", true, {{L"Security_Adminrights", true}}},
        {L"startWithSystem", true, {}},
        {L"Always_Online", true, {}},
        {L"RemoteControlUseTabs", true, {}}, // a user policy
        {L"PasswordStrength", std::int32_t(0), {{L"Security_PasswordStrength", std::int32_t(0)}}},
        {L"PasswordStrength", std::int32_t(2), {{L"Security_PasswordStrength", std::int32_t(4)}}},
        {L"PasswordStrength", std::int32_t(3), {{L"Security_PasswordStrength", std::int32_t(2)}}},
        {L"PasswordStrength", std::int32_t(4), {{L"Security_PasswordStrength", std::int32_t(3)}}},
        {L"PasswordStrength", std::int32_t(5), {}},
        {L"WindowsLogon", std::int32_t(2), {{L"Security_WinLogin", std::int32_t(2)}}},
        {L"WindowsLogon", std::int32_t(-1), {}},
        {L"CheckForNewVersion", std::int32_t(1), {{L"UpdateCheckInterval", std::int32_t(1)}}},
        {L"CheckForNewVersion", std::int32_t(3), {}},
        {L"AutoInstallNewVersions", std::int32_t(3), {{L"AutoUpdateMode", std::int32_t(3)}}},
        {L"AutoInstallNewVersions", std::int32_t(4), {}},
        {L"IncomingLanConnections", std::int32_t(0), {{L"General_DirectLAN", false}, {L"LanOnly", false}}},
        {L"IncomingLanConnections", std::int32_t(1), {{L"General_DirectLAN", true}, {L"LanOnly", false}}},
        {L"IncomingLanConnections", std::int32_t(2), {{L"General_DirectLAN", true}, {L"LanOnly", true}}},
        {L"IncomingLanConnections", std::int32_t(3), {}},
        {L"BlackWhitelist",
         L"{\"BlackListBuddyAccountIds\": [7, \"8\", 9.0], \"WhiteListMarrockIds\": [\"a\", 1, \"\\u00e9\"],"
         L" \"UseWhiteList\": true}",
         {{L"Blacklist", kNoStrings},
          {L"BlacklistBuddy", kNoStrings},
          {L"BlacklistBuddyAccountID", std::vector<std::int32_t>{7, 9}},
          {L"BlacklistCompany", kNoStrings},
          {L"BlacklistCompanyID", kNoInts},
          {L"Whitelist", std::vector<std::wstring>{L"a", L"\u00e9"}},
          {L"WhitelistBuddy", kNoStrings},
          {L"WhitelistBuddyAccountID", kNoInts},
          {L"WhitelistCompany", kNoStrings},
          {L"WhitelistCompanyID", kNoInts},
          {L"UseWhitelist", true},
          {L"Apply_Blacklist_Or_Whitelist_On_Meeting", false}}},
        // A flag of the wrong kind drops only its own record; a list that is
        // no array, or ids out of the i32 range, give empty lists.
        {L"BlackWhitelist",
         L"{\"BlackListBuddyCompanyIds\": 5, \"WhiteListBuddyCompanyIds\": [4294967296, 1.5, -2],"
         L" \"UseWhiteList\": 1, \"ApplyOnMeetings\": true}",
         {{L"Blacklist", kNoStrings},
          {L"BlacklistBuddy", kNoStrings},
          {L"BlacklistBuddyAccountID", kNoInts},
          {L"BlacklistCompany", kNoStrings},
          {L"BlacklistCompanyID", kNoInts},
          {L"Whitelist", kNoStrings},
          {L"WhitelistBuddy", kNoStrings},
          {L"WhitelistBuddyAccountID", kNoInts},
          {L"WhitelistCompany", kNoStrings},
          {L"WhitelistCompanyID", std::vector<std::int32_t>{-2}},
          {L"Apply_Blacklist_Or_Whitelist_On_Meeting", true}}},
        {L"WakeOnLan",
         L"{\"Neighbors\": [5, \"12\", \"x\", \"-3\", 7.0, true]}",
         {{L"Wol_Mode", std::int32_t(0)},
          {L"Wol_Port", std::int32_t(0)},
          {L"Wol_IP", L""},
          {L"Wol_Neighbors", std::vector<std::int32_t>{5, 12, 7}}}},
        {L"WakeOnLan",
         L"{\"Mode\": 2, \"Port\": \"9\", \"IP\": \"192.0.2.7\", \"Neighbors\": {}}",
         {{L"Wol_Mode", std::int32_t(2)}, {L"Wol_IP", L"192.0.2.7"}}},
        {L"AccessControlIncoming",
         L"{\"AccessType\": 2}",
         {{L"AccessControl\\AC_Server_AccessControlType", std::int32_t(2)}, {L"Security_AcceptIncoming", true}}},
        {L"AccessControlIncoming",
         L"{\"AccessType\": 7}",
         {{L"AccessControl\\AC_Server_AccessControlType", std::int32_t(10)}, {L"Security_AcceptIncoming", false}}},
        {L"AccessControlIncoming",
         L"{\"AccessType\": 3, \"AllowRemoteControl\": 1}",
         Concat(Concat({{L"AccessControl\\AC_Server_AccessControlType", std::int32_t(3)}}, IncomingCustom(1, 0, 1)),
                {{L"Security_AcceptIncoming", true}})},
        {L"AccessControlIncoming", L"{\"AllowRemoteControl\": 1}", {}},
    };
    for (const auto& c : cases)
    {
        // Text policies are traced by their text, others only by the index of their alternative.
        SCOPED_TRACE(qxstd::ToUtf8(c.name) + " " +
                     (c.value.Index() == PV_String ? qxstd::ToUtf8(boost::get<std::wstring>(c.value.AsVariant()))
                                                   : std::to_string(c.value.Index())));
        ExpectRecords(c.expected, m_client.Convert(c.name, c.value, 3), 3);
        // The second form answers the same.
        ExpectRecords(c.expected, m_client.Convert(c.name, c.value, 3, boost::any(42)), 3);
    }
}

TEST_F(Converters, MalformedPoliciesAreRefusedWithALogLine)
{
    // Cut off in the middle of an object, so the parser must fail although the first member looks
    // complete.
    const std::wstring garbage = L"{\"AccessType\": 3,";

    // Each Mark moves the start of the searched log forward, so a line from an earlier step cannot
    // satisfy a later check.
    m_log.Mark();
    const auto lists = m_client.Convert(L"BlackWhitelist", garbage, 0);
    // A broken list policy still gives the full set: ten empty lists and two switches. Index 10 is
    // UseWhitelist, which ends up false. The ASSERT protects that index.
    ASSERT_EQ(12u, lists.size());
    EXPECT_TRUE(lists[10].value == PropertyValue(false));
    EXPECT_TRUE(m_log.Contains("policy text is not valid JSON")) << m_log.Since();

    // WakeOnLan answers broken text with the defaults of its four settings, unlike the rights
    // policy below, which gives nothing.
    Records wol = {{L"Wol_Mode", std::int32_t(0)},
                   {L"Wol_Port", std::int32_t(0)},
                   {L"Wol_IP", L""},
                   {L"Wol_Neighbors", kNoInts}};
    ExpectRecords(wol, m_client.Convert(L"WakeOnLan", garbage, 1), 1);

    m_log.Mark();
    // The reader logs why the text failed and the converter logs that the policy was refused, so
    // two lines are expected.
    EXPECT_TRUE(m_client.Convert(L"AccessControlIncoming", garbage, 0).empty());
    EXPECT_TRUE(m_log.Contains("ReadRCAccessControlJson: policy text is not valid JSON")) << m_log.Since();
    EXPECT_TRUE(m_log.Contains("AccessControlIncoming refused")) << m_log.Since();

    m_log.Mark();
    EXPECT_TRUE(m_client.Convert(L"PasswordStrength", std::int32_t(9), 0).empty());
    EXPECT_TRUE(m_log.Contains("policy PasswordStrength refused, value 9")) << m_log.Since();

    m_log.Mark();
    EXPECT_TRUE(m_user.Convert(L"RandomPasswordAfterSession", std::int32_t(4), 0).empty());
    EXPECT_TRUE(m_log.Contains("policy RandomPasswordAfterSession refused")) << m_log.Since();

    // A value of the wrong alternative is the caller's fault and is raised.
    EXPECT_THROW(m_client.Convert(L"PasswordStrength", L"2", 0), boost::bad_get);
    // Two kinds of failure are kept apart: a number out of range gives an empty result, while a
    // value of another type raises boost::bad_get.
    EXPECT_THROW(m_client.Convert(L"BlackWhitelist", std::int32_t(2), 0), boost::bad_get);
    EXPECT_THROW(m_user.Convert(L"RandomPasswordAfterSession", L"1", 0), boost::bad_get);
    EXPECT_THROW(m_user.Convert(L"ConferenceCall", true, 0), boost::bad_get);

    // Deeply nested or huge-number documents are refused, not crashed on.
    const std::wstring deep = std::wstring(200, L'[') + std::wstring(200, L']');
    EXPECT_TRUE(m_client.Convert(L"AccessControlIncoming", deep, 0).empty());
    // 1e400 is beyond the range of a double, about 1.8e308. The policy still answers with its
    // twelve records.
    EXPECT_EQ(12u, m_client.Convert(L"BlackWhitelist", L"{\"BlackListBuddyAccountIds\": [1e400]}", 0).size());
}

namespace
{

// Starts from the records of a type 3 document that names no rights: 0 for the rights, false for
// the switch, 1 for scripts. An override replaces a value in place, so the order stays; one whose
// key is not in the list has no effect.
Records OutgoingCustom(const Records& overrides)
{
    Records records = {
        {L"AccessControl\\AC_Client_Custom_FileTransferAccess", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_RemoteControlAccess", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_DisableRemoteImput", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart", false},
        {L"AccessControl\\AC_Client_Custom_ControlRemoteQX", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_AllowVPN", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_ShareMyFiles", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_ShareFilesWithMe", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_AllowToPrintOnMyPrinters", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters", std::int32_t(0)},
        {L"AccessControl\\AC_Client_Custom_AllowExecuteScripts", std::int32_t(1)},
    };
    for (const auto& change : overrides)
        for (auto& record : records)
            if (record.first == change.first)
                record.second = change.second;
    return records;
}

// Both quality policies report the same seven settings and differ only in the prefix, Remote for
// remote control and Pres for meetings.
Records Quality(const wchar_t* prefix, std::int32_t mode, std::int32_t colors, std::int32_t compression, bool codec,
                bool hooks, bool aero, bool animationsOff)
{
    const std::wstring p(prefix);
    return {{p + L"_QualityMode", mode},          {p + L"_Colors", colors},     {p + L"_Compression", compression},
            {p + L"_UseVideoCodec", codec},       {p + L"_UseHooks", hooks},    {p + L"_UseAeroGlass", aero},
            {p + L"_DisableGuiAnimations", animationsOff}};
}

} // namespace

// Meeting rights come from a preset for type 1 and from the text for type 2, where RecordMeeting 5
// is out of range and falls back to 0. MeetingParticipantInteraction reports its rights only for
// type 2: there Chat keeps 2, Video 2 falls back to 1, and Drawing 0 reaches the whiteboard
// setting but not the marker.
TEST_F(Converters, UserPolicies)
{
    // With all three of these rights at 2, AC_AllowOutgoingConnections becomes false. It is
    // derived from the rights and not read from the text; a row further down sets VPN to 1 and
    // gets true.
    const std::wstring allDenied =
        L"{\"AccessType\": 3, \"AllowTransferFiles\": 2, \"AllowViewDesktop\": 2, \"AllowVPNConnections\": 2}";
    // RandomPasswordAfterSession sets three switches at once: 1 turns ChangeDynamicPassword on, 3
    // turns DeactivatedDynamicPassword on, 2 clears the MsgBoxDontShow entry, 0 leaves both
    // password switches off with that entry set, and 4 is refused.
    const struct
    {
        // ConferenceCall maps its type names to 0, 1 and 2 and keeps custom_data only for Custom;
        // another name or a number as type gives nothing. PlatformSessionRecordingDirs reads just
        // the Linux entry: without it, or when the text cannot be parsed, the directory is empty,
        // but a number in its place gives no record.
        const wchar_t* name;
        // In the quality policies Colors is an index, with 0 giving 4 and 3 giving 32; 4 is out of
        // range and leaves the default of 8. TrueColorQuality keeps 0 but turns 101 into the
        // default 80, Mode keeps 4 but turns 5 into 0, and UseVideoCodec given as 0 stays true
        // because a number is no switch.
        PropertyValue value;
        // For AccessControlOutgoing, DisableRemoteInput 3 is reported as the separate switch
        // AC_Client_Custom_DisableRemoteInputAtStart, while the right itself stays 0.
        // AllowTransferFilesWithFilebox 2 sets both ShareMyFiles and ShareFilesWithMe.
        Records expected;
    } cases[] = {
        {L"RemoteControlUseTabs", true, {{L"ClientTabs", true}}},
        {L"remoteControlUseTabs", true, {}},
        {L"MeetingPasswordForInstantMeeting", L"pw", {{L"PresentationPassword", L"pw"}}},
        {L"DisableDragAndDrop", true, {{L"DisableDragAndDrop", true}}},
        {L"StartWithSystem", true, {}}, // a client policy
        {L"RandomPasswordAfterSession",
         std::int32_t(0),
         {{L"MsgBoxDontShow\\PasswordOnSessionEnd", true},
          {L"ChangeDynamicPassword", false},
          {L"DeactivatedDynamicPassword", false}}},
        {L"RandomPasswordAfterSession",
         std::int32_t(1),
         {{L"MsgBoxDontShow\\PasswordOnSessionEnd", true},
          {L"ChangeDynamicPassword", true},
          {L"DeactivatedDynamicPassword", false}}},
        {L"RandomPasswordAfterSession",
         std::int32_t(2),
         {{L"MsgBoxDontShow\\PasswordOnSessionEnd", false},
          {L"ChangeDynamicPassword", false},
          {L"DeactivatedDynamicPassword", false}}},
        {L"RandomPasswordAfterSession",
         std::int32_t(3),
         {{L"MsgBoxDontShow\\PasswordOnSessionEnd", true},
          {L"ChangeDynamicPassword", false},
          {L"DeactivatedDynamicPassword", true}}},
        {L"RandomPasswordAfterSession", std::int32_t(4), {}},
        {L"ConferenceCall", L"{\"type\": \"None\", \"custom_data\": \"x\"}",
         {{L"ConferenceSelection", std::int32_t(0)}, {L"CustomConferenceText", L""}}},
        {L"ConferenceCall", L"{\"type\": \"Quorix\"}",
         {{L"ConferenceSelection", std::int32_t(1)}, {L"CustomConferenceText", L""}}},
        {L"ConferenceCall", L"{\"type\": \"Custom\"}",
         {{L"ConferenceSelection", std::int32_t(2)}, {L"CustomConferenceText", L""}}},
        {L"ConferenceCall", L"{\"type\": \"Custom\", \"custom_data\": \"dial 0800\"}",
         {{L"ConferenceSelection", std::int32_t(2)}, {L"CustomConferenceText", L"dial 0800"}}},
        {L"ConferenceCall", L"{\"type\": \"Other\"}", {}},
        {L"ConferenceCall", L"{\"type\": 2}", {}},
        {L"RemoteControlInvitation", L"{}",
         {{L"CustomInvitationSubject", L""}, {L"CustomInvitationText", L""}}},
        {L"RemoteControlInvitation", L"not json",
         {{L"CustomInvitationSubject", L""}, {L"CustomInvitationText", L""}}},
        {L"MeetingInvitation", L"{\"Subject\": \"Hi\", \"Message\": \"Join\"}",
         {{L"CustomInvitationSubjectP", L"Hi"}, {L"CustomInvitationTextP", L"Join"}}},
        {L"PlatformSessionRecordingDirs", L"{\"Linux\": \"/srv/rec\", \"Windows\": \"C:\"}",
         {{L"SessionRecorderDirectory", L"/srv/rec"}}},
        {L"PlatformSessionRecordingDirs", L"{\"Windows\": \"C:\"}", {{L"SessionRecorderDirectory", L""}}},
        {L"PlatformSessionRecordingDirs", L"{\"Linux\": 5}", {}},
        {L"RemoteControlQuality", L"not json", Quality(L"Remote", 0, 8, 80, true, true, false, false)},
        // One past the last colour depth: the default depth stays.
        {L"RemoteControlQuality", L"{\"Colors\": 4}", Quality(L"Remote", 0, 8, 80, true, true, false, false)},
        {L"MeetingQuality", L"{\"Mode\": 4, \"Colors\": 3, \"TrueColorQuality\": 101, \"UseAero\": true}",
         Quality(L"Pres", 4, 32, 80, true, true, true, false)},
        {L"MeetingQuality",
         L"{\"Mode\": 5, \"Colors\": 0, \"TrueColorQuality\": 0, \"UseHooks\": false, \"UseVideoCodec\": 0,"
         L" \"DisableGUIAnimations\": true}",
         Quality(L"Pres", 0, 4, 0, true, false, false, true)},
        {L"AccessControlOutgoing", L"{\"AccessType\": 1}",
         {{L"AccessControl\\AC_Client_AccessControlType", std::int32_t(1)},
          {L"AccessControl\\AC_AllowOutgoingConnections", true}}},
        {L"AccessControlOutgoing", allDenied,
         Concat(Concat({{L"AccessControl\\AC_Client_AccessControlType", std::int32_t(3)}},
                       OutgoingCustom({{L"AccessControl\\AC_Client_Custom_FileTransferAccess", std::int32_t(2)},
                                       {L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop", std::int32_t(2)},
                                       {L"AccessControl\\AC_Client_Custom_AllowVPN", std::int32_t(2)}})),
                {{L"AccessControl\\AC_AllowOutgoingConnections", false}})},
        {L"AccessControlOutgoing",
         L"{\"AccessType\": 3, \"DisableRemoteInput\": 3, \"AllowTransferFilesWithFilebox\": 2, \"ExecuteScripts\": 0}",
         Concat(Concat({{L"AccessControl\\AC_Client_AccessControlType", std::int32_t(3)}},
                       OutgoingCustom({{L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart", true},
                                       {L"AccessControl\\AC_Client_Custom_ShareMyFiles", std::int32_t(2)},
                                       {L"AccessControl\\AC_Client_Custom_ShareFilesWithMe", std::int32_t(2)},
                                       {L"AccessControl\\AC_Client_Custom_AllowExecuteScripts", std::int32_t(0)}})),
                {{L"AccessControl\\AC_AllowOutgoingConnections", true}})},
        // Without "AccessType" only the outgoing switch, from the type-0 rights.
        {L"AccessControlOutgoing", L"{\"AllowTransferFiles\": 2}",
         {{L"AccessControl\\AC_AllowOutgoingConnections", true}}},
        // One of the three rights not denied keeps outgoing connections.
        {L"AccessControlOutgoing",
         L"{\"AccessType\": 3, \"AllowTransferFiles\": 2, \"AllowViewDesktop\": 2, \"AllowVPNConnections\": 1}",
         Concat(Concat({{L"AccessControl\\AC_Client_AccessControlType", std::int32_t(3)}},
                       OutgoingCustom({{L"AccessControl\\AC_Client_Custom_FileTransferAccess", std::int32_t(2)},
                                       {L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop", std::int32_t(2)},
                                       {L"AccessControl\\AC_Client_Custom_AllowVPN", std::int32_t(1)}})),
                {{L"AccessControl\\AC_AllowOutgoingConnections", true}})},
        // Unparsable documents: the reader fails and the type-0 rights decide
        // the outgoing switch; the other rights documents give nothing.
        {L"AccessControlOutgoing", L"{\"AccessType\": 3,", {{L"AccessControl\\AC_AllowOutgoingConnections", true}}},
        {L"AccessControlMeetings", L"{\"AccessType\": 2,", {}},
        {L"MeetingParticipantInteraction", L"{\"AccessType\": 2,", {}},
        {L"ConferenceCall", L"{\"type\": \"None\"", {}},
        {L"PlatformSessionRecordingDirs", L"{\"Linux\": \"/srv\"", {{L"SessionRecorderDirectory", L""}}},
        {L"AccessControlMeetings", L"{\"AccessType\": 1}",
         {{L"AccessControl\\Meeting_AC_AccessControlType", std::int32_t(1)},
          {L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess", std::int32_t(0)},
          {L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess", std::int32_t(0)},
          {L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess", std::int32_t(1)},
          {L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess", std::int32_t(1)},
          {L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess", std::int32_t(1)},
          {L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess", std::int32_t(1)},
          {L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess", std::int32_t(1)}}},
        {L"AccessControlMeetings", L"{\"AccessType\": 2, \"HostMeeting\": 1, \"RecordMeeting\": 5}",
         {{L"AccessControl\\Meeting_AC_AccessControlType", std::int32_t(2)},
          {L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess", std::int32_t(1)},
          {L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess", std::int32_t(0)},
          {L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess", std::int32_t(0)},
          {L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess", std::int32_t(0)},
          {L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess", std::int32_t(0)},
          {L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess", std::int32_t(0)},
          {L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess", std::int32_t(0)}}},
        {L"AccessControlMeetings", L"{}", {}},
        {L"MeetingParticipantInteraction", L"{\"AccessType\": 0}",
         {{L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", std::int32_t(0)}}},
        {L"MeetingParticipantInteraction", L"{\"AccessType\": 1, \"Chat\": 2}",
         {{L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", std::int32_t(1)}}},
        {L"MeetingParticipantInteraction", L"{\"AccessType\": 2, \"Chat\": 2, \"Video\": 2, \"Drawing\": 0}",
         {{L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", std::int32_t(2)},
          {L"InteractionDefaults\\Meeting_ID_Custom_ChatAccess", std::int32_t(2)},
          {L"InteractionDefaults\\Meeting_ID_Custom_VideoAccess", std::int32_t(1)},
          {L"InteractionDefaults\\Meeting_ID_Custom_AudioAccess", std::int32_t(1)},
          {L"InteractionDefaults\\Meeting_ID_Custom_WhiteboardAccess", std::int32_t(0)},
          {L"InteractionDefaults\\Meeting_ID_Custom_MarkerAccess", std::int32_t(1)},
          {L"InteractionDefaults\\Meeting_ID_Custom_SeeAllParticipantsAccess", std::int32_t(1)},
          {L"InteractionDefaults\\Meeting_ID_Custom_ShareFilesAccess", std::int32_t(1)}}},
        {L"MeetingParticipantInteraction", L"{\"Chat\": 1}", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(qxstd::ToUtf8(c.name) + " " +
                     (c.value.Index() == PV_String ? qxstd::ToUtf8(boost::get<std::wstring>(c.value.AsVariant()))
                                                   : std::to_string(c.value.Index())));
        ExpectRecords(c.expected, m_user.Convert(c.name, c.value, 5), 5);
    }
}

TEST_F(Converters, RemoteControlRecordsAndPresets)
{
    // Preset of an unknown type: every right denied, scripts unset (denied).
    RCAccessControl record(0);
    record.ApplyPreset(9);
    Records reported;
    // Rights are reported through a callback as key and value, without a flag, in the same order
    // the converter uses.
    record.EmitIncomingCustomRights(
        [&](const std::wstring& key, const PropertyValue& value) { reported.emplace_back(key, value); });
    ExpectRecords(IncomingCustom(2, 2, 2), [&] {
        std::vector<ConvertedProperty> asResult;
        for (const auto& r : reported)
            asResult.push_back({r.first, r.second, 0});
        return asResult;
    }(), 0);

    // Rights change only while the record is custom.
    record.SetRemoteControl(1);
    // The record is not of type 3 yet, so the setter had no effect and the 2 from the preset
    // stays.
    EXPECT_EQ(2, record.GetRemoteControl());
    record.SetType(3);
    record.SetRemoteControl(1);
    EXPECT_EQ(1, record.GetRemoteControl());

    // Reused for four reads in a row, so each later read also shows what the one before leaves
    // behind.
    RCAccessControl custom(0);
    // 3 is no value of the right itself: it is kept as a right of 0 plus the at-start switch. The
    // next read, with 1, has to clear that switch again.
    ASSERT_TRUE(qxclientbase::ReadRCAccessControlJson(L"{\"AccessType\": 3, \"DisableRemoteInput\": 3}", custom));
    EXPECT_EQ(0, custom.GetDisableRemoteInput());
    EXPECT_TRUE(custom.GetDisableInputAtStart());
    ASSERT_TRUE(qxclientbase::ReadRCAccessControlJson(L"{\"AccessType\": 3, \"DisableRemoteInput\": 1}", custom));
    EXPECT_EQ(1, custom.GetDisableRemoteInput());
    EXPECT_FALSE(custom.GetDisableInputAtStart());
    ASSERT_TRUE(qxclientbase::ReadRCAccessControlJson(L"{\"AccessType\": 3, \"AllowTransferFilesWithFilebox\": 1}",
                                                      custom));
    // A file box value of 1 leaves both directions at 0.
    EXPECT_EQ(0, custom.GetFileBoxUpload());
    EXPECT_EQ(0, custom.GetFileBoxDownload());
    // A type that is no integer changes nothing, but the document counts.
    ASSERT_TRUE(qxclientbase::ReadRCAccessControlJson(L"{\"AccessType\": \"1\", \"AllowVPNConnections\": 2}", custom));
    // Type 3 is left over from the read before. Because the record is therefore still custom, the
    // VPN right in the same text is taken.
    EXPECT_EQ(3, custom.GetType());
    EXPECT_EQ(2, custom.GetVpn());

    const struct
    {
        RCAccessControl::Type type;
        // One row gives the rights a type implies, with fileBox checked for upload and download.
        // Types 5 and 6 leave only file transfer open, with 0 and 1, types 7 and 8 only VPN, with
        // 0 and 1, and type 10 nothing. Type 3 is not listed because its rights are set one by
        // one.
        std::int32_t remoteControl, fileTransfer, disableInput, directionChange, vpn, viewDesktop, fileBox, scripts;
    } presets[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 1}, {1, 1, 1, 1, 0, 1, 1, 0, 1}, {2, 2, 2, 2, 2, 2, 1, 2, 2},
        {4, 1, 2, 0, 1, 2, 0, 2, 2}, {5, 2, 0, 2, 2, 2, 2, 2, 2}, {6, 2, 1, 2, 2, 2, 2, 2, 2},
        {7, 2, 2, 2, 2, 0, 2, 2, 2}, {8, 2, 2, 2, 2, 1, 2, 2, 2}, {10, 2, 2, 2, 2, 2, 2, 2, 2},
    };
    for (const auto& p : presets)
    {
        SCOPED_TRACE(p.type);
        RCAccessControl r(p.type);
        EXPECT_EQ(p.remoteControl, r.GetRemoteControl());
        EXPECT_EQ(p.fileTransfer, r.GetFileTransfer());
        EXPECT_EQ(p.disableInput, r.GetDisableRemoteInput());
        EXPECT_EQ(p.directionChange, r.GetDirectionChange());
        EXPECT_EQ(p.vpn, r.GetVpn());
        EXPECT_EQ(p.viewDesktop, r.GetViewDesktop());
        EXPECT_EQ(p.fileBox, r.GetFileBoxUpload());
        EXPECT_EQ(p.fileBox, r.GetFileBoxDownload());
        // The scripts right can be unset and must not be dereferenced then. Unset counts as 2, the
        // way the incoming records report it.
        EXPECT_EQ(p.scripts, r.GetExecuteScripts() ? *r.GetExecuteScripts() : 2);
        EXPECT_FALSE(r.GetDisableInputAtStart());
    }

    // An empty callback is not skipped silently; the exception from calling it reaches the caller.
    EXPECT_THROW(record.EmitAccessType(nullptr), std::bad_function_call);
    EXPECT_THROW(qxshared::InteractionDefaultsStorage(0).EmitCustomRights(nullptr), std::bad_function_call);
}

TEST_F(Converters, SettingsObjectAsksClientPoliciesBeforeUserPolicies)
{
    // The two overrides are stubs that keep files and received commands out of the test.
    struct User : qxshared::UserSettings
    {
        User() : UserSettings(L"Test") {}
        bool InitFromFiles() override { return false; }
        bool HandleReceivedSetting(const BCommandPtr&) override { return false; }
    } settings;

    ExpectRecords({{L"Logging", false}}, settings.ConvertProperty(L"EnableLogging", false, 1), 1);
    ExpectRecords({{L"Always_Online", true}}, settings.ConvertProperty(L"StartWithSystem", true, 0), 0);
    // RemoteControlUseTabs is unknown to the client converter, so this record can only come from
    // the user converter. StartWithSystem above is the opposite case.
    ExpectRecords({{L"ClientTabs", false}}, settings.ConvertProperty(L"RemoteControlUseTabs", false, 0), 0);
    // A name neither converter knows gives an empty list, not an exception.
    EXPECT_TRUE(settings.ConvertProperty(L"NoSuchPolicy", true, 0).empty());
}

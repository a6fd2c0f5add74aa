/*
 * Gives the client settings object its keys: for each one AddProperty gets a name, a default value
 * and a 64-bit descriptor. The C++ type of the default settles what kind of value the key starts
 * with, so the list is ordered by type: booleans, integers, strings, byte arrays, then lists. Some
 * defaults come from flavour or build functions, and some keys are added only when a module is
 * present. The function keeps no state of its own; what it decides lives on in the registered
 * properties.
 */
#include "settings/schemas/ClientSettings.h"

#include "foundation/system/CompiledValues.h"
#include "foundation/version/BuildSwitches.h"
#include "foundation/version/Flavour.h"

// The client keys with their defaults and descriptors. Defaults that depend
// on the product flavour or the build are decided here, once, while the
// object is built.

namespace qxclientbase
{
namespace
{

// An empty byte array is a length of 0 paired with a null shared_array, so no buffer is allocated.
// Code that reads such a value has to go by the length and must not touch the pointer when the
// length is 0.
qxhelper::PropertyValue EmptyBytes()
{
    return qxhelper::PropertyValue(qxhelper::ByteArrayTuple(0, boost::shared_array<std::uint8_t>()));
}

} // namespace

// On a single run no name is passed twice. To keep that so, search the whole list before adding a
// key: it is ordered by type, so related keys can stand far apart. The names are plain strings
// that the compiler can't check against their users, so a renamed key must also be renamed
// wherever it is asked for.
void ClientSettings::RegisterClientProperties()
{
    // Booleans that start as true. A bare true or false already has type bool, so these defaults
    // need no cast, unlike the integers further down.
    AddProperty(L"EnableHooks", true, 0x1010000229ULL);
    AddProperty(L"useUDP", true, 0x1020000009ULL);
    AddProperty(L"UDPToRouter", true, 0x1040000009ULL);
    AddProperty(L"Security_AcceptIncoming", true, 0x1060000009ULL);
    AddProperty(L"NetworkAvail", true, 0x104000060cULL);
    AddProperty(L"LogIncomingConnections", true, 0x1020000009ULL);
    AddProperty(L"LogOutgoingConnections", true, 0x1020000009ULL);
    AddProperty(L"RightModifiers", true, 0x1010000009ULL);
    AddProperty(L"MoveDetection", true, 0x1010000629ULL);
    AddProperty(L"ServerScaling", true, 0x1010000629ULL);
    AddProperty(L"RemoteMonitoring_Activated", true, 0x1020000009ULL);
    AddProperty(L"EnableSessionSecurityBlockConditions", true, 0x1010000129ULL);
    AddProperty(L"CmiLiveDataEnabled", true, 0x1040000009ULL);
    AddProperty(L"EnableWebControl", true, 0x1040000009ULL);
    // From here the booleans start as false, apart from MultiUserSupport in one branch and the
    // computed defaults at the end of the group. The descriptor is chosen per key and not per
    // group, so don't copy it blindly from the line above.
    AddProperty(L"ACFullAccessOnLoginScreen", false, 0x1020000009ULL);
    AddProperty(L"ACScriptExecutionWithoutConfirmation", false, 0x1040000009ULL);
    AddProperty(L"ReportIncomingSessions", false, 0x1020000009ULL);
    AddProperty(L"RemoteAutoQDisableAero", false, 0x1040000009ULL);
    // The doubled backslash is C++ escaping; the key itself holds a single one between
    // MsgBoxDontShow and DisableAeroDialog. The same goes for the keys below that begin with
    // AccessControl, Security or Temp and a backslash.
    AddProperty(L"MsgBoxDontShow\\DisableAeroDialog", false, 0x1040000009ULL);
    AddProperty(L"General_DirectLAN", false, 0x1020000009ULL);
    AddProperty(L"Security_Adminrights", false, 0x1020000009ULL);
    AddProperty(L"UseUDPForLegacyClientsWithSessionReporting", false, 0x1040000009ULL);
    // This one is a boolean, while the other AC_Server_Custom keys further down are 32-bit
    // integers. Code that handles the family in one loop has to treat it separately.
    AddProperty(L"AccessControl\\AC_Server_Custom_DisableRemoteInputAtStart", false, 0x1020000009ULL);
    AddProperty(L"Security_Disableshutdown", false, 0x1020000009ULL);
    AddProperty(L"UseWhitelist", false, 0x1020000009ULL);
    AddProperty(L"LanOnly", false, 0x1020000009ULL);
    AddProperty(L"LanOnUdpOnly", false, 0x1010000009ULL);
    AddProperty(L"UpdateServerActive", false, 0x1010001729ULL);
    AddProperty(L"UpdateMajor", false, 0x1010001129ULL);
    AddProperty(L"UpdateExclusive", false, 0x1010000029ULL);
    AddProperty(L"IsPreviewVersion", false, 0x1040000009ULL);
    AddProperty(L"ForceManualProxy", false, 0x1010001129ULL);
    AddProperty(L"Is_RegularKeepAlive_Started", false, 0x104000060cULL);
    AddProperty(L"Is_Logged_In", false, 0x104000060cULL);
    AddProperty(L"Security\\Security_DoNotMinimize_ServerControl", false, 0x1040000009ULL);
    AddProperty(L"DisableRemoteSessionRecord", false, 0x1010000029ULL);
    AddProperty(L"Can_Update", false, 0x1040000008ULL);
    AddProperty(L"Autostart_GUI", false, 0x1040000602ULL);
    // Where the client runs per user session (the compiled switch), the
    // online state is a user choice; otherwise the machine decides it.
    if (qxhelper::IsCompiledSwitchSet() && !qxversion::IsFlavour28())
    {
        // Both branches add the same two names, so each name is registered once whichever way the
        // test goes. For this key only the descriptor differs; the default is false in both. A
        // change of name has to be made in both branches.
        AddProperty(L"HideOnlineStateOfQX", false, 0x1020000002ULL);
        // Here it is the other way round: the descriptor is the same in both branches and the
        // default differs, true in this one and false in the other.
        AddProperty(L"MultiUserSupport", true, 0x1040000109ULL);
    }
    else
    {
        // Reached when the switch is not set, and also for flavour 28 with the switch set, because
        // the test needs both conditions to hold.
        AddProperty(L"HideOnlineStateOfQX", false, 0x1020000009ULL);
        AddProperty(L"MultiUserSupport", false, 0x1040000109ULL);
    }
    AddProperty(L"AutorecordRemoteControlEnforced", false, 0x1020008669ULL);
    AddProperty(L"UnattendedAccessWizardShown", false, 0x1040000609ULL);
    // A key separate from MultiUserSupport. It is added after the branches and starts as false in
    // either case, so a default of true for the other key does not carry over to it.
    AddProperty(L"MultiUserSupportActivated", false, 0x104000020cULL);
    AddProperty(L"DisableDuplicationAPI", false, 0x1010001729ULL);
    AddProperty(L"DisableMagnificationAPI", false, 0x1010001729ULL);
    AddProperty(L"DisableMouseActiveDetection", false, 0x1010001729ULL);
    AddProperty(L"Wol_AutomaticDetection", false, 0x1040000609ULL);
    AddProperty(L"Wol_ForceUpdate", false, 0x1040000609ULL);
    AddProperty(L"IsManagedDevice", false, 0x1040000008ULL);
    AddProperty(L"ProMonitoringActive", false, 0x1040000009ULL);
    AddProperty(L"PendingReportAgentInstalled", false, 0x1040000009ULL);
    AddProperty(L"PendingReportAgentUninstalled", false, 0x1040000009ULL);
    AddProperty(L"PendingActivateBasicMonitoring", false, 0x1040000009ULL);
    AddProperty(L"DeactivateSessionRecorderAndPlayer", false, 0x1010000029ULL);
    AddProperty(L"AutoRecord_IncomingRemoteControl_Enabled", false, 0x1040000029ULL);
    AddProperty(L"AutoRecord_IncomingRemoteControl_Confirm", false, 0x1040000029ULL);
    AddProperty(L"Device_Auto_Assigned_To_Account", false, 0x1040000609ULL);
    AddProperty(L"DumpClipboardFormats", false, 0x1010001109ULL);
    AddProperty(L"SessionManagementWorkaroundAssumeGreeter", false, 0x1010000009ULL);
    AddProperty(L"EulaAccepted", false, 0x1040000609ULL);
    AddProperty(L"AntimalwareActive", false, 0x104000000dULL);
    AddProperty(L"BackupActive", false, 0x104000000dULL);
    // Not the same key as EnableSessionSecurityBlockConditions, which starts as true. The names
    // differ only in the prefix, so check which of the two a caller means.
    AddProperty(L"ConfigurationEnableSessionSecurityBlockConditions", false, 0x1080000008ULL);
    AddProperty(L"IoTMonitorEnabled", false, 0x1040000009ULL);
    AddProperty(L"WebControlEnableNavigationPanel", false, 0x1040000009ULL);
    AddProperty(L"EnableRemoteShell", false, 0x1040000009ULL);
    AddProperty(L"CloudDeprovisionCommandSend", false, 0x10c0000069ULL);
    AddProperty(L"MonitoringMetaDataDeleted", false, 0x10c0000069ULL);
    AddProperty(L"EnablePortForwarding", false, 0x1040000009ULL);
    AddProperty(L"EnableRemoteScreen", false, 0x1040000009ULL);
    AddProperty(L"IotRuleEngineEnabled", false, 0x1040000009ULL);
    AddProperty(L"IotEdgeManagementEnabled", false, 0x1040000009ULL);
    AddProperty(L"WriteAuditLog", false, 0x1010001929ULL);
    // The flavour check runs while the list is being built and its answer becomes an ordinary
    // default: true where IsFlavour4_12_27 holds, false elsewhere.
    AddProperty(L"Apply_Blacklist_Or_Whitelist_On_Meeting", qxversion::IsFlavour4_12_27(), 0x1020000009ULL);
    AddProperty(L"ChatToThisMachine", qxversion::IsFlavour28(), 0x1020001109ULL);
    // One check that holds is enough for true. Flavour 28, for example, starts with both this key
    // and ChatToThisMachine set to true. A new flavour that none of the four checks covers starts
    // with false.
    AddProperty(L"Always_Online",
                qxversion::IsFlavour2_3() || qxversion::IsFlavour4_12_27() || qxversion::IsSandovarFlavour() ||
                    qxversion::IsFlavour28(),
                0x1020000409ULL);
    // The default is decided in the version code, so a change there alters this key without any
    // edit here.
    AddProperty(L"EnableDiscovery", qxversion::IsDiscoveryEnabledByDefault(), 0x104000000dULL);
    // The 32-bit integers begin here, first those that start at -1. The explicit std::int32_t
    // fixes the type of the default and keeps it apart from bool and the 64-bit integer, whatever
    // the width of a plain literal.
    AddProperty(L"HooksLogVerbose", std::int32_t(-1), 0x210000029ULL);
    AddProperty(L"ServerControlX", std::int32_t(-1), 0x28000022dULL);
    AddProperty(L"ServerControlY", std::int32_t(-1), 0x28000022dULL);
    AddProperty(L"Restore_Session_WinSession_Id", std::int32_t(-1), 0x240001109ULL);
    AddProperty(L"Temp\\SessionIdForceAutoStart_GUI", std::int32_t(-1), 0x240000229ULL);
    AddProperty(L"MultiMedia\\AudioSystemDefault", std::int32_t(-1), 0x210000009ULL);
    // The access type and the rights below it each get their own 0. Nothing here derives the
    // rights from the type, so whoever changes the default of the type must look at each right as
    // well.
    AddProperty(L"AccessControl\\AC_Server_AccessControlType", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_FileTransferAccess", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_RemoteControlAccess", std::int32_t(0), 0x220000009ULL);
    // The spelling Imput is part of the key. Code that asks with a different spelling asks for a
    // different name, so copy it as it stands.
    AddProperty(L"AccessControl\\AC_Server_Custom_DisableRemoteImput", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_ControlRemoteQX", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_AllowVPN", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_AllowPartnerViewDesktop", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_AllowMeToUploadToFileBox", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_AllowMeToDownloadFromFileBox", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_AllowToPrintOnMyPrinters", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_AllowToPrintOnRemotePrinters", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_AllowSessionRecording", std::int32_t(0), 0x220000009ULL);
    // An AC_Client key among AC_Server ones, and its descriptor differs from theirs too. Keep that
    // difference when editing the block as a whole.
    AddProperty(L"AccessControl\\AC_Client_Custom_ChangeDirAllowed", std::int32_t(0), 0x220000002ULL);
    AddProperty(L"AccessControl\\AC_Server_Custom_AllowExecuteScripts", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"Security_WinLogin", std::int32_t(0), 0x220000009ULL);
    AddProperty(L"UpdateChannel", std::int32_t(0), 0x220000009ULL);
    // Mind the capitals: this name has Id, the two related ones below have ID. Copy each name
    // exactly rather than typing it by analogy.
    AddProperty(L"ClientIdOfSession", std::int32_t(0), 0x240000204ULL);
    AddProperty(L"ClientIDOfTSUser", std::int32_t(0), 0x240000206ULL);
    AddProperty(L"ClientIDOfServer", std::int32_t(0), 0x240000204ULL);
    AddProperty(L"LastUpdateCheck", std::int32_t(0), 0x240000609ULL);
    AddProperty(L"LastAutoUpdate", std::int32_t(0), 0x240000609ULL);
    AddProperty(L"Reboot_Undo_Flags", std::int32_t(0), 0x240001109ULL);
    AddProperty(L"LastLogoffTime", std::int32_t(0), 0x240000109ULL);
    AddProperty(L"Reboot_Autostart_Set", std::int32_t(0), 0x240001109ULL);
    AddProperty(L"Restore_Session_Do_Notify", std::int32_t(0), 0x240001109ULL);
    AddProperty(L"Restore_Session_Notify_ID", std::int32_t(0), 0x240001109ULL);
    AddProperty(L"Restore_Session_Token", std::int32_t(0), 0x240001109ULL);
    AddProperty(L"Restore_Session_Own_TS_ID", std::int32_t(0), 0x240001109ULL);
    AddProperty(L"Restore_Session_InstantSupport_Id", std::int32_t(0), 0x240000109ULL);
    AddProperty(L"Security\\Security_Log_to_EventLog", std::int32_t(0), 0x240000029ULL);
    AddProperty(L"ActiveSessionCount", std::int32_t(0), 0x280000008ULL);
    AddProperty(L"Win7BitBltBugfixTime", std::int32_t(0), 0x240000028ULL);
    AddProperty(L"SaveWinState", std::int32_t(0), 0x240000208ULL);
    AddProperty(L"Temp\\ForceWinStateOnce", std::int32_t(0), 0x240000202ULL);
    AddProperty(L"Temp\\UnattendedAccessWizard", std::int32_t(0), 0x240000629ULL);
    AddProperty(L"CommunityKeepAlivePortsEnabled", std::int32_t(0), 0x24000000dULL);
    AddProperty(L"WhatsNewShown", std::int32_t(0), 0x240000002ULL);
    AddProperty(L"Wol_Mode", std::int32_t(0), 0x220000609ULL);
    AddProperty(L"Wol_Port", std::int32_t(0), 0x220000609ULL);
    AddProperty(L"OwningManagerAccountRights", std::int32_t(0), 0x240000068ULL);
    AddProperty(L"OwningManagerAccountID", std::int32_t(0), 0x240000008ULL);
    AddProperty(L"Device_Auto_Assigned_To_Account_BuddyID", std::int32_t(0), 0x280000609ULL);
    AddProperty(L"EulaAcceptedRevision", std::int32_t(0), 0x240000609ULL);
    // No cast here: the type of the default is the return type of the function. Changing that
    // return type would change what is registered for this key.
    AddProperty(L"ConfigurationEnvironment", qxhelper::GetDefaultConfigurationEnvironment(), 0x210001905ULL);
    AddProperty(L"ConsoleUrlPrefix", std::int32_t(0), 0x210000129ULL);
    // The one 64-bit integer in the list. Keep the cast, since a plain 0 is an int and would give
    // the key a narrower default.
    AddProperty(L"BasicAssetTrackingHash", std::int64_t(0), 0x440000009ULL);
    // From here the integer defaults are fixed numbers other than 0, up to the computed one that
    // ends the group. The registration holds bare numbers without a unit, so look up the reader of
    // a key before changing its value.
    AddProperty(L"AutoUpdateMode", std::int32_t(3), 0x220000009ULL);
    AddProperty(L"SystemIdleTime", std::int32_t(300), 0x240000629ULL);
    AddProperty(L"Security_PasswordStrength", std::int32_t(1), 0x220000009ULL);
    AddProperty(L"PortForwardingMappingFilter", std::int32_t(1), 0x240000009ULL);
    AddProperty(L"Security\\Security_Limit_Authentication_Level", std::int32_t(5), 0x240000009ULL);
    AddProperty(L"KeypressDelay", std::int32_t(8), 0x210000009ULL);
    AddProperty(L"Tile_Size2", std::int32_t(64), 0x210000629ULL);
    AddProperty(L"MsgBoxDefaultTimeout", std::int32_t(30), 0x280001129ULL);
    AddProperty(L"WebControlPort", std::int32_t(80), 0x240000009ULL);
    // Two keys with two different defaults, 18883 and 18884, so moving one port does not move the
    // other. Port numbers go up to 65535, which a signed 32-bit integer holds without turning
    // negative.
    AddProperty(L"CmiProvisionPort", std::int32_t(18883), 0x240000009ULL);
    AddProperty(L"CmiAuthenticatedPort", std::int32_t(18884), 0x240000009ULL);
    // The conditional yields a plain int, and the cast around it makes the type explicit as in the
    // lines above: 3 for flavour 28, 0 for the others.
    AddProperty(L"UpdateCheckInterval", std::int32_t(qxversion::IsFlavour28() ? 3 : 0), 0x220000009ULL);
    // Text keys begin here. An explicit std::wstring() makes the default an empty text, so the key
    // has its type before a value is set.
    AddProperty(L"ProxyPasswordAES", std::wstring(), 0x884000190dULL);
    AddProperty(L"OptionsPasswordAES", std::wstring(), 0x8840000009ULL);
    // This date is kept as text, whereas LastUpdateCheck and LastAutoUpdate above are 32-bit
    // integers. The two forms can't be compared without converting one of them.
    AddProperty(L"PermanentPasswordDate", std::wstring(), 0x840000609ULL);
    AddProperty(L"CustomRouter", std::wstring(), 0x840001109ULL);
    AddProperty(L"ServerPasswordAES", std::wstring(), 0x8840000009ULL);
    AddProperty(L"CLMPasswordId", std::wstring(), 0x840000028ULL);
    AddProperty(L"CBWPassword", std::wstring(), 0x8840000028ULL);
    AddProperty(L"CustomID", std::wstring(), 0x880000068ULL);
    AddProperty(L"UpdateServer", std::wstring(), 0x810001729ULL);
    AddProperty(L"Build_Time", std::wstring(), 0x880000009ULL);
    // The matching key that ends in Data is registered further down as a byte array. They are two
    // independent entries, and setting a default for one leaves the other alone.
    AddProperty(L"Predefined_Session_Password_Text", std::wstring(), 0x10840000709ULL);
    AddProperty(L"Reboot_Desktop_Filename", std::wstring(), 0x840001109ULL);
    AddProperty(L"Restore_Session_Token_Time", std::wstring(), 0x840001109ULL);
    AddProperty(L"Restore_Session_Customer_Satisfaction_Id", std::wstring(), 0x840000109ULL);
    AddProperty(L"Security\\Security_CustomText_PermitViewScreen", std::wstring(), 0x840000029ULL);
    AddProperty(L"OEMID", std::wstring(), 0x840000009ULL);
    AddProperty(L"InstallationConfigurationId", std::wstring(), 0x810000629ULL);
    AddProperty(L"LastSelectedLanguage", std::wstring(), 0x840000009ULL);
    AddProperty(L"LastUserWhichSelectedLanguage", std::wstring(), 0x840000009ULL);
    AddProperty(L"InsiderBuild_ChangelogShown", std::wstring(), 0x840000002ULL);
    AddProperty(L"Wol_IP", std::wstring(), 0x820000609ULL);
    AddProperty(L"OwningManagerAccountName", std::wstring(), 0x840000009ULL);
    AddProperty(L"OwningManagerCompanyName", std::wstring(), 0x840000009ULL);
    AddProperty(L"AutoRecord_IncomingRemoteControl_StoragePath", std::wstring(), 0x840000029ULL);
    AddProperty(L"SRPPasswordMachineIdentifier", std::wstring(), 0x10840000709ULL);
    AddProperty(L"SessionCode", std::wstring(), 0x840000629ULL);
    AddProperty(L"GuiFontSubstitution", std::wstring(), 0x840000029ULL);
    AddProperty(L"PendingAntimalwareReportInstallFinish", std::wstring(), 0x840000009ULL);
    AddProperty(L"ClientStatisticsDebug", std::wstring(), 0x810001729ULL);
    AddProperty(L"PendingBackupReportInstallFinish", std::wstring(), 0x840000009ULL);
    AddProperty(L"Remote_Settings_QXClientSetting_Policy", std::wstring(), 0x10840000605ULL);
    // Without the module the key is not registered at all, which is different from being
    // registered with an empty text. Code that uses the key should therefore depend on the same
    // check. The next two conditions work alike, each with its own module.
    if (qxversion::HasAntimalwareModule())
        AddProperty(L"Remote_Settings_Antivirus_Policy", std::wstring(), 0x10840000605ULL);
    if (qxversion::HasBackupModule())
        AddProperty(L"Remote_Settings_Backup_Policy", std::wstring(), 0x10840000605ULL);
    if (qxversion::HasRemoteManagementModule())
        AddProperty(L"Remote_Settings_RemoteManagement_Policy", std::wstring(), 0x10840000605ULL);
    // Added without a module check, like the QXClientSetting policy above. The five policy keys
    // share one descriptor, so a change to it on one line probably belongs on the others too.
    AddProperty(L"Remote_Settings_ActiveDirectory_Policy", std::wstring(), 0x10840000605ULL);
    AddProperty(L"CustomConfigurationUrl", std::wstring(), 0x810000129ULL);
    AddProperty(L"CustomConfigurationRevisionUrl", std::wstring(), 0x810000129ULL);
    AddProperty(L"LocalSessionSecurityPermissionSet", std::wstring(), 0x810000029ULL);
    AddProperty(L"RemoteScreenChannels", std::wstring(), 0x840000009ULL);
    AddProperty(L"WebControlUrlSuffix", std::wstring(), 0x840000009ULL);
    AddProperty(L"RemoteScreenLogoPosition", std::wstring(), 0x840000009ULL);
    AddProperty(L"VersionInfo", L"3.0", 0x88000066dULL);
    // EmptyBytes is called anew for each of these keys, so each default is a value of its own.
    // Passing std::wstring() here would register text instead of bytes.
    AddProperty(L"PermanentPassword", EmptyBytes(), 0x12040000609ULL);
    AddProperty(L"CLMPasswordData", EmptyBytes(), 0x12040000028ULL);
    AddProperty(L"Predefined_Session_Password_Data", EmptyBytes(), 0x12040000709ULL);
    AddProperty(L"SerializedFeatureToggleFlags", EmptyBytes(), 0x2080000060ULL);
    AddProperty(L"EnterpriseUIState", EmptyBytes(), 0x2040000609ULL);
    // Lists of 32-bit integers. An empty vector still carries its element type, and that is how an
    // empty list of numbers is told from an empty list of texts. Note that the account and company
    // lists have different descriptors.
    AddProperty(L"BlacklistBuddyAccountID", std::vector<std::int32_t>(), 0xc220000009ULL);
    AddProperty(L"WhitelistBuddyAccountID", std::vector<std::int32_t>(), 0xc220000009ULL);
    AddProperty(L"BlacklistCompanyID", std::vector<std::int32_t>(), 0x14220000009ULL);
    AddProperty(L"WhitelistCompanyID", std::vector<std::int32_t>(), 0x14220000009ULL);
    AddProperty(L"ConnectionHistory", std::vector<std::int32_t>(), 0xc240000209ULL);
    AddProperty(L"ListOfLockingClients", std::vector<std::int32_t>(), 0x4240000008ULL);
    AddProperty(L"Wol_Neighbors", std::vector<std::int32_t>(), 0x4220000609ULL);
    AddProperty(L"PortForwardingAllowedPorts", std::vector<std::int32_t>(), 0x4240000009ULL);
    // The two MultiPwdMgmt lists here and the one on the last line start empty and so have equal
    // lengths at first. Registration does not tie them together; code that walks them by a common
    // index must see to equal lengths itself.
    AddProperty(L"MultiPwdMgmtIDs", std::vector<std::wstring>(), 0x4840000609ULL);
    AddProperty(L"MultiPwdMgmtPwdDataDate", std::vector<std::wstring>(), 0x4840000609ULL);
    AddProperty(L"Blacklist", std::vector<std::wstring>(), 0x4820000009ULL);
    AddProperty(L"Whitelist", std::vector<std::wstring>(), 0x4820000009ULL);
    // A list of texts and a separate key from BlacklistBuddyAccountID, which holds integers.
    // Filling one does not fill the other.
    AddProperty(L"BlacklistBuddy", std::vector<std::wstring>(), 0x4820000009ULL);
    AddProperty(L"WhitelistBuddy", std::vector<std::wstring>(), 0x4820000009ULL);
    AddProperty(L"BlacklistCompany", std::vector<std::wstring>(), 0x4820000009ULL);
    AddProperty(L"WhitelistCompany", std::vector<std::wstring>(), 0x4820000009ULL);
    // In spite of the singular name the value is a list of texts, so a reader has to expect none
    // or several entries.
    AddProperty(L"UpdateVersion", std::vector<std::wstring>(), 0x4840000609ULL);
    AddProperty(L"Security\\Security_Limit_Windows_Authentication_Local_Groups", std::vector<std::wstring>(), 0x4840000009ULL);
    AddProperty(L"NetworkInfos", std::vector<std::wstring>(), 0x4840000609ULL);
    // The default is a list with no elements, not a list holding one empty byte array.
    // EmptyBytes() would be wrong here, as it builds a single byte array and not a list.
    AddProperty(L"MultiPwdMgmtPwdData", std::vector<qxhelper::ByteArrayTuple>(), 0x6040000609ULL);
}

} // namespace qxclientbase

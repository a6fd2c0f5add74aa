/*
 * Translates client policies into the settings they stand for. Convert picks a translation by
 * policy name: number policies go through small mapping tables, while list, wake-on-LAN and access
 * control policies arrive as JSON text and can give several settings. Each resulting setting
 * carries the flag that came with the policy. Whatever yields no setting here is passed to the
 * base class, for which the constructor registers the policies that merely change their name.
 */
#include "settings/schemas/ClientSettingsConverter.h"

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "settings/schemas/PolicyJson.h"
#include "settings/schemas/PolicyReaders.h"

using qxhelper::ConvertedProperty;
using qxhelper::PropertyValue;

namespace qxclientbase
{
namespace
{

// Both accessors require the exact variant type and throw boost::bad_get otherwise. Nothing in
// this converter catches it, so it reaches the caller of Convert.
std::int32_t ModeOf(const PropertyValue& value) { return boost::get<std::int32_t>(value.AsVariant()); }
const std::wstring& TextOf(const PropertyValue& value) { return boost::get<std::wstring>(value.AsVariant()); }

void LogRefusedMode(const std::wstring& policy, std::int32_t mode)
{
    if (qxhelper::GetLogLevel() <= 300)
        qxhelper::LogFormat(boost::wformat(L"ClientSettingsConverter: policy %1% refused, value %2% is "
                                           L"not one of its modes") %
                                policy % mode,
                            300);
}

// Every string element of a list member; missing or not an array: empty.
std::vector<std::wstring> StringList(const Json::Value& root, const char* member)
{
    std::vector<std::wstring> list;
    // The object test comes first because JsonCpp does not allow a lookup by member name on an
    // array or a scalar. As root is const, looking up a missing member gives a null value and adds
    // nothing.
    if (!root.isObject() || !root[member].isArray())
        return list;
    for (const Json::Value& element : root[member])
        if (element.isString())
            list.push_back(qxstd::FromUtf8(element.asString()));
    return list;
}

std::vector<std::int32_t> IntList(const Json::Value& root, const char* member)
{
    std::vector<std::int32_t> list;
    if (!root.isObject() || !root[member].isArray())
        return list;
    // isInt also checks the range, so a number such as 3000000000 is skipped and asInt cannot fail
    // on the elements that remain.
    for (const Json::Value& element : root[member])
        if (element.isInt())
            list.push_back(element.asInt());
    return list;
}

std::vector<ConvertedProperty> BlackWhitelist(const std::wstring& text, std::uint8_t flag)
{
    Json::Value root;
    // The outcome of parsing is judged by root alone: if it is not an object, the ten lists below
    // come out empty and both switches false. An empty list is still added, so it replaces an
    // earlier list instead of leaving it in force.
    ParsePolicyJson(text, root, L"ClientSettingsConverter BlackWhitelist");
    std::vector<ConvertedProperty> result;
    const auto add = [&](const wchar_t* key, PropertyValue value) { result.push_back({key, std::move(value), flag}); };
    add(L"Blacklist", StringList(root, "BlackListMarrockIds"));
    add(L"BlacklistBuddy", StringList(root, "BlackListBuddyAccountNames"));
    add(L"BlacklistBuddyAccountID", IntList(root, "BlackListBuddyAccountIds"));
    add(L"BlacklistCompany", StringList(root, "BlackListBuddyCompanyNames"));
    add(L"BlacklistCompanyID", IntList(root, "BlackListBuddyCompanyIds"));
    add(L"Whitelist", StringList(root, "WhiteListMarrockIds"));
    add(L"WhitelistBuddy", StringList(root, "WhiteListBuddyAccountNames"));
    add(L"WhitelistBuddyAccountID", IntList(root, "WhiteListBuddyAccountIds"));
    add(L"WhitelistCompany", StringList(root, "WhiteListBuddyCompanyNames"));
    add(L"WhitelistCompanyID", IntList(root, "WhiteListBuddyCompanyIds"));
    // A missing member gives false, but a member of another type gives no entry at all, so such a
    // policy does not touch that setting.
    const auto addBool = [&](const wchar_t* key, const char* member) {
        if (!root.isObject() || !root.isMember(member))
            add(key, false);
        else if (root[member].isBool())
            add(key, root[member].asBool());
    };
    addBool(L"UseWhitelist", "UseWhiteList");
    addBool(L"Apply_Blacklist_Or_Whitelist_On_Meeting", "ApplyOnMeetings");
    return result;
}

std::vector<ConvertedProperty> WakeOnLan(const std::wstring& text, std::uint8_t flag)
{
    Json::Value root;
    ParsePolicyJson(text, root, L"ClientSettingsConverter WakeOnLan");
    const bool isObject = root.isObject();
    std::vector<ConvertedProperty> result;
    const auto addInt = [&](const wchar_t* key, const char* member) {
        std::int32_t value = 0;
        // A missing member yields 0. A member that is present is added only if ReadJsonInt accepts
        // it, so an unreadable number is left out and not turned into 0.
        if (!isObject || !root.isMember(member) || ReadJsonInt(root, member, value))
            result.push_back({key, value, flag});
    };
    addInt(L"Wol_Mode", "Mode");
    addInt(L"Wol_Port", "Port");

    bool isString = false;
    const std::wstring address = ReadJsonString(root, "IP", L"", &isString);
    // The same rule for the address: missing gives an empty text, a string is taken over, and any
    // other type gives no entry. isString tells a real empty string from the fallback text.
    if (!isObject || !root.isMember("IP") || isString)
        result.push_back({L"Wol_IP", address, flag});

    // Three cases again: missing gives an empty list, an array is converted, and anything else
    // adds nothing.
    if (!isObject || !root.isMember("Neighbors"))
        result.push_back({L"Wol_Neighbors", std::vector<std::int32_t>(), flag});
    else if (root["Neighbors"].isArray())
    {
        std::vector<std::int32_t> neighbours;
        for (const Json::Value& element : root["Neighbors"])
        {
            // Integers are taken as they are, whereas numbers given as text must come out above 0.
            // The elements 7, "12" and "abc" give 7 and 12, since text that is no number falls
            // back to 0 and is dropped.
            if (element.isInt())
                neighbours.push_back(element.asInt());
            else if (element.isString())
            {
                const std::int32_t number = qxstd::StringToInt(qxstd::FromUtf8(element.asString()), 0);
                if (number > 0)
                    neighbours.push_back(number);
            }
        }
        result.push_back({L"Wol_Neighbors", neighbours, flag});
    }
    return result;
}

} // namespace

ClientSettingsConverter::ClientSettingsConverter()
{
    // Each pair is the policy name and the setting that receives its value. These names have no
    // branch in Convert, so they get to the base class.
    AddRenamedProperty("StartWithSystem", L"Always_Online");
    AddRenamedProperty("RemoteControlAutoRecordSessionsEnforced", L"AutorecordRemoteControlEnforced");
    AddRenamedProperty("EnableHealthChecks", L"RemoteMonitoring_Activated");
    AddRenamedProperty("AcceptMessagesFromTrustedAccounts", L"ChatToThisMachine");
    AddRenamedProperty("HideOnlineStatus", L"HideOnlineStateOfQX");
    AddRenamedProperty("FullAccessThroughWindowsLogon", L"ACFullAccessOnLoginScreen");
    AddRenamedProperty("ReportIncomingSessions", L"ReportIncomingSessions");
    AddRenamedProperty("UseUDP", L"useUDP");
    AddRenamedProperty("LogOutgoingConnections", L"LogOutgoingConnections");
    AddRenamedProperty("LogIncomingConnections", L"LogIncomingConnections");
    AddRenamedProperty("DisableQuorixShutdown", L"Security_Disableshutdown");
    AddRenamedProperty("ChangesRequireAdmin", L"Security_Adminrights");
}

std::vector<ConvertedProperty> ClientSettingsConverter::Convert(const std::wstring& name, const PropertyValue& value,
                                                                std::uint8_t flag)
{
    std::vector<ConvertedProperty> result;
    // A mode policy whose number is in its table gives one setting with the
    // mapped number; any other number gives nothing.
    const auto mode = [&](const wchar_t* key, std::initializer_list<std::pair<std::int32_t, std::int32_t>> table) {
        const std::int32_t given = ModeOf(value);
        // Takes the first row whose left number matches. For PasswordStrength, 2 gives 4, 3 gives
        // 2 and 4 gives 3, so policy numbers must not be stored unmapped.
        for (const auto& row : table)
            if (row.first == given)
            {
                result.push_back({key, row.second, flag});
                return;
            }
        // Leaves result empty, which sends the policy on to the base class after the switch by
        // name.
        LogRefusedMode(name, given);
    };

    if (name == L"PasswordStrength")
        mode(L"Security_PasswordStrength", {{0, 0}, {1, 1}, {2, 4}, {3, 2}, {4, 3}});
    else if (name == L"WindowsLogon")
        mode(L"Security_WinLogin", {{0, 0}, {1, 1}, {2, 2}});
    else if (name == L"BlackWhitelist")
        result = BlackWhitelist(TextOf(value), flag);
    else if (name == L"CheckForNewVersion")
        mode(L"UpdateCheckInterval", {{0, 0}, {1, 1}, {2, 2}});
    else if (name == L"AutoInstallNewVersions")
        mode(L"AutoUpdateMode", {{0, 0}, {1, 1}, {2, 2}, {3, 3}});
    else if (name == L"WakeOnLan")
        result = WakeOnLan(TextOf(value), flag);
    else if (name == L"IncomingLanConnections")
    {
        const std::int32_t given = ModeOf(value);
        // One number becomes two switches: 0 gives false and false, 1 turns on General_DirectLAN
        // alone, and 2 turns on both. Other numbers set neither.
        if (given >= 0 && given <= 2)
        {
            result.push_back({L"General_DirectLAN", given >= 1, flag});
            result.push_back({L"LanOnly", given == 2, flag});
        }
        else
            LogRefusedMode(name, given);
    }
    else if (name == L"AccessControlIncoming")
        result = ParseIncomingRCAccessControls(TextOf(value), flag);

    // An empty result means that the name had no branch or that its value was refused; both cases
    // go on to the base conversion.
    if (!result.empty())
        return result;
    return SettingsConverterBase::Convert(name, value, flag);
}

std::vector<ConvertedProperty> ClientSettingsConverter::ParseIncomingRCAccessControls(const std::wstring& text,
                                                                                      std::uint8_t flag) const
{
    // Type 0 is just the starting state; the record is used only after the JSON has been read into
    // it successfully.
    RCAccessControl record(0);
    if (!ReadRCAccessControlJson(text, record))
    {
        if (qxhelper::GetLogLevel() <= 300)
            qxhelper::LogMessage(L"ClientSettingsConverter::ParseIncomingRCAccessControls: policy "
                                 L"AccessControlIncoming refused, it has no AccessType",
                                 300);
        return {};
    }
    std::vector<ConvertedProperty> result;
    record.EmitIncomingAccessType(
        [&](const std::wstring& key, std::int32_t type) { result.push_back({key, type, flag}); });
    // The single rights are emitted for the custom type alone; for the other types the access type
    // setting stands without them.
    if (record.GetType() == RCAccessControl::CustomType)
        record.EmitIncomingCustomRights(
            [&](const std::wstring& key, const PropertyValue& right) { result.push_back({key, right, flag}); });
    // Added for each accepted policy, custom or not, and computed from the record after it has
    // been read, so that the general switch agrees with the rights.
    result.push_back({L"Security_AcceptIncoming", record.AllowsAnyAccess(), flag});
    return result;
}

} // namespace qxclientbase

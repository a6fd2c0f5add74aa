// Feeds administrator policies as the settings hold them to the policy
// converters of both settings objects and to the policy readers behind them.
// The input is one JSON text (UTF-8, decoded as the settings decode text),
// handed to every policy that carries a document; its first four bytes and
// its length (a small number, inside and just outside the tables) are the
// numbers of every policy that carries a mode. Every record a
// converter gives carries the caller's flag, and a reader of a rights
// document accepts exactly the documents that name an "AccessType".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QuietLogs.h"
#include "foundation/system/JsonHelper.h"
#include "foundation/text/TextConversion.h"
#include "settings/schemas/ClientSettingsConverter.h"
#include "settings/schemas/InteractionDefaultsStorage.h"
#include "settings/schemas/PolicyJson.h"
#include "settings/schemas/PolicyReaders.h"
#include "settings/schemas/UserSettingsConverter.h"

namespace
{
constexpr std::uint8_t kFlag = 0x5a;

const wchar_t* const kDocumentPolicies[] = {
    L"BlackWhitelist",        L"WakeOnLan",             L"AccessControlIncoming",  L"RemoteControlQuality",
    L"MeetingQuality",        L"MeetingParticipantInteraction", L"ConferenceCall", L"AccessControlOutgoing",
    L"AccessControlMeetings", L"RemoteControlInvitation", L"MeetingInvitation",    L"PlatformSessionRecordingDirs",
};
const wchar_t* const kModePolicies[] = {
    L"PasswordStrength",       L"WindowsLogon",           L"CheckForNewVersion",
    L"AutoInstallNewVersions", L"IncomingLanConnections", L"RandomPasswordAfterSession",
};

void CheckFlags(const std::vector<qxhelper::ConvertedProperty>& records)
{
    for (const auto& record : records)
        if (record.flag != kFlag || record.name.empty())
            std::abort();
}

void ConvertEverywhere(const std::wstring& name, const qxhelper::PropertyValue& value)
{
    static qxclientbase::ClientSettingsConverter client;
    static qxshared::UserSettingsConverter user;
    CheckFlags(client.Convert(name, value, kFlag));
    CheckFlags(user.Convert(name, value, kFlag));
}

bool NamesAccessType(const std::wstring& text)
{
    Json::Value root;
    return qxhelper::JsonHelper::ReadFromString(qxstd::ToUtf8(text), root, nullptr) && root.isObject() &&
           root.isMember("AccessType");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    qxfuzz::QuietLogs();

    const std::wstring text = qxstd::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    for (const wchar_t* name : kDocumentPolicies)
        ConvertEverywhere(name, qxhelper::PropertyValue(text));

    std::uint32_t bits = 0;
    if (size > 0)
        std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
    for (const std::int32_t mode : {static_cast<std::int32_t>(bits), static_cast<std::int32_t>(size % 8) - 2})
        for (const wchar_t* name : kModePolicies)
            ConvertEverywhere(name, qxhelper::PropertyValue(mode));

    Json::Value root(Json::objectValue);
    if (!qxclientbase::ParsePolicyJson(text, root, L"policy_json_fuzz") && !root.isNull())
        std::abort();

    const bool accessType = NamesAccessType(text);
    qxclientbase::RCAccessControl rights(0);
    qxshared::InteractionDefaultsStorage defaults(0);
    qxclientbase::CMeetingAccessControl meetings(0);
    if (qxclientbase::ReadRCAccessControlJson(text, rights) != accessType ||
        qxclientbase::ReadInteractionDefaultsJson(text, defaults) != accessType ||
        qxclientbase::ReadMeetingAccessControlJson(text, meetings) != accessType)
        std::abort();

    const qxclientbase::QualitySettings quality = qxclientbase::ReadQualityJson(text);
    if (quality.mode < 0 || quality.mode > 4 || quality.trueColorQuality < 0 || quality.trueColorQuality > 100)
        std::abort();
    return 0;
}

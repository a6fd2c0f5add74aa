/*
 * Translates named policies into the settings they stand for. Convert compares the name with a
 * fixed set and passes the value to the function for that policy, which returns entries of key,
 * value and flag; the flag is copied into them unchanged. A refused policy and a name not in the
 * set both give an empty list, and Convert then hands the value to the base class, which received
 * the table of plain renames from the constructor. Nothing is stored in the settings here; the
 * caller gets the entries back.
 */
#include "settings/schemas/UserSettingsConverter.h"

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "foundation/version/BuildSwitches.h"
#include "settings/schemas/InteractionDefaultsStorage.h"
#include "settings/schemas/PolicyJson.h"
#include "settings/schemas/PolicyReaders.h"

using qxhelper::ConvertedProperty;
using qxhelper::PropertyValue;

namespace qxshared
{
namespace
{

using Result = std::vector<ConvertedProperty>;

// The value must hold a string: boost::get on a reference throws bad_get for any other kind, and
// nothing in this class catches it.
const std::wstring& TextOf(const PropertyValue& value) { return boost::get<std::wstring>(value.AsVariant()); }

// The level is checked before the message is formatted, so a suppressed refusal costs no
// formatting. A log level of 300 or lower lets it through.
void LogRefused(const std::wstring& policy, const std::wstring& why)
{
    if (qxhelper::GetLogLevel() <= 300)
        qxhelper::LogFormat(boost::wformat(L"UserSettingsConverter: policy %1% refused, %2%") % policy % why,
                            300);
}

// Filled by position in Convert. All members have the same type, so the compiler does not notice
// two swapped keys; a new member needs its key at the same place in both tables there.
struct QualityKeys
{
    const wchar_t* mode;
    const wchar_t* colors;
    const wchar_t* compression;
    const wchar_t* videoCodec;
    const wchar_t* hooks;
    const wchar_t* aero;
    const wchar_t* animations;
};

// Gives seven entries for any text, so a quality policy never reaches the base converter. A text
// that does not parse writes the defaults over the settings: mode 0, colors 8, compression 80,
// video codec and hooks on, the other two off.
Result Quality(const std::wstring& text, const QualityKeys& keys, std::uint8_t flag)
{
    const qxclientbase::QualitySettings quality = qxclientbase::ReadQualityJson(text);
    return {
        {keys.mode, quality.mode, flag},
        {keys.colors, quality.colorDepth, flag},
        {keys.compression, quality.trueColorQuality, flag},
        {keys.videoCodec, quality.useVideoCodec, flag},
        {keys.hooks, quality.useHooks, flag},
        {keys.aero, quality.useAero, flag},
        {keys.animations, quality.disableAnimations, flag},
    };
}

// A missing type or one that is not a string ends without a log line, while an unknown string is
// logged. The comparison is exact, so "none" is refused where "None" is accepted.
Result ConferenceCall(const std::wstring& text, std::uint8_t flag)
{
    Json::Value root;
    qxclientbase::ParsePolicyJson(text, root, L"UserSettingsConverter ConferenceCall");
    bool typeIsString = false;
    const std::wstring type = qxclientbase::ReadJsonString(root, "type", L"", &typeIsString);
    if (!typeIsString)
        return {};
    std::int32_t selection = 0;
    std::wstring customText;
    if (type == L"None")
        selection = 0;
    else if (type == L"Quorix")
        selection = 1;
    else if (type == L"Custom")
    {
        selection = 2;
        customText = qxclientbase::ReadJsonString(root, "custom_data", L"");
    }
    else
    {
        LogRefused(L"ConferenceCall", L"unknown type " + type);
        return {};
    }
    // The custom text is written for every accepted type, so "None" and "Quorix" replace an
    // earlier text with an empty one.
    return {{L"ConferenceSelection", selection, flag}, {L"CustomConferenceText", customText, flag}};
}

// Tells a missing member from one of the wrong kind: the missing one is written as empty text, the
// other is skipped so that its setting gets no entry. With Subject 5 and Message "Hi" the result
// is a single entry, "Hi" under textKey.
Result Invitation(const std::wstring& text, const wchar_t* subjectKey, const wchar_t* textKey, std::uint8_t flag)
{
    Json::Value root;
    qxclientbase::ParsePolicyJson(text, root, L"UserSettingsConverter Invitation");
    Result result;
    bool isString = false;
    const std::wstring subject = qxclientbase::ReadJsonString(root, "Subject", L"", &isString);
    // The kind of the root is tested first because isMember raises an error in jsoncpp on values
    // such as arrays. A root that is no object counts as having no members.
    const bool subjectMissing = !root.isObject() || !root.isMember("Subject");
    if (isString || subjectMissing)
        result.push_back({subjectKey, subject, flag});
    const std::wstring message = qxclientbase::ReadJsonString(root, "Message", L"", &isString);
    const bool messageMissing = !root.isObject() || !root.isMember("Message");
    if (isString || messageMissing)
        result.push_back({textKey, message, flag});
    return result;
}

Result PasswordMode(std::int32_t mode, std::uint8_t flag)
{
    // The mode is the index into this table, so the order of the rows is their meaning. Mode 3
    // gives true, false, true: ask at the session's end and deactivate the dynamic password,
    // without changing it.
    static const struct
    {
        bool askOnSessionEnd;
        bool changeDynamic;
        bool deactivateDynamic;
    } modes[] = {{true, false, false}, {true, true, false}, {false, false, false}, {true, false, true}};
    // Has to come before the table is indexed, since the number arrives from the policy as a
    // signed value and may be negative.
    if (mode < 0 || mode > 3)
    {
        LogRefused(L"RandomPasswordAfterSession", L"unknown mode " + std::to_wstring(mode));
        return {};
    }
    return {
        {L"MsgBoxDontShow\\PasswordOnSessionEnd", modes[mode].askOnSessionEnd, flag},
        {L"ChangeDynamicPassword", modes[mode].changeDynamic, flag},
        {L"DeactivatedDynamicPassword", modes[mode].deactivateDynamic, flag},
    };
}

// Picks the folder stored under this platform's own name. Without such a member an empty folder is
// written; a member that is not a string gives no entry at all.
Result RecordingFolder(const std::wstring& text, std::uint8_t flag)
{
    Json::Value root;
    qxclientbase::ParsePolicyJson(text, root, L"UserSettingsConverter PlatformSessionRecordingDirs");
    const std::string platform = qxversion::GetPlatformName();
    bool isString = false;
    const std::wstring folder = qxclientbase::ReadJsonString(root, platform.c_str(), L"", &isString);
    const bool missing = !root.isObject() || !root.isMember(platform);
    if (!isString && !missing)
        return {};
    return {{L"SessionRecorderDirectory", folder, flag}};
}

} // namespace

// The names that Convert handles itself are not in this table. One added to both places would
// reach the base class only when its own function returned an empty list.
UserSettingsConverter::UserSettingsConverter()
{
    AddRenamedProperty("PreventRemovingAccountAssignment", L"PreventRemovingAccountAssignment");
    AddRenamedProperty("RemoteControlUseTabs", L"ClientTabs");
    AddRenamedProperty("RemoteControlRemoveWallpaper", L"Remote_RemoveWallpaper");
    AddRenamedProperty("RemoteControlShowMouseCursor", L"Remote_RemoteCursor");
    AddRenamedProperty("RemoteControlPlaySounds", L"MultiMedia\\RemoteAudioReceiveEnabled");
    AddRenamedProperty("RemoteControlAutoRecordSessions", L"AutorecordRemoteControl");
    AddRenamedProperty("RemoteControlRecordPartnerVideoAndVoip", L"ConfirmRecordingRemoteControl");
    AddRenamedProperty("RemoteControlSendKeyCombinations", L"SendWindowsKeys");
    AddRenamedProperty("MeetingAutoRecord", L"AutorecordPresentation");
    AddRenamedProperty("MeetingAutoStartScreenSharing", L"AccessControl\\AC_Pres_Autostart");
    AddRenamedProperty("MeetingPasswordForInstantMeeting", L"PresentationPassword");
    AddRenamedProperty("MeetingRecordParticipantVideoAndVoip", L"ConfirmRecordingMeeting");
    AddRenamedProperty("MeetingRemoveWallpaper", L"Pres_RemoveWallpaper");
    AddRenamedProperty("MeetingShareSound", L"MultiMedia\\RemoteAudioSendEnabled");
    AddRenamedProperty("CloseToTray", L"MinimizeToTray");
    AddRenamedProperty("AutoMinimizePanel", L"AutoHideServerControl");
    AddRenamedProperty("EnableBlackScreenOnDisabledInput", L"Remote_BlackScreen");
    AddRenamedProperty("TempSaveConnectionPasswords", L"CachePasswords");
    AddRenamedProperty("ClipboardSync", L"ClipboardSync");
    AddRenamedProperty("InactiveSessionTimeout", L"InactiveTime");
    // Neither schema of this program registers this key; the rename is kept
    // so that the policy still reaches whoever does.
    AddRenamedProperty("DisableDragAndDrop", L"DisableDragAndDrop");
}

std::vector<ConvertedProperty> UserSettingsConverter::ParseMeetingInteractionDefaults(const std::wstring& text,
                                                                                      std::uint8_t flag)
{
    InteractionDefaultsStorage storage(0);
    if (!qxclientbase::ReadInteractionDefaultsJson(text, storage))
        return {};
    std::vector<ConvertedProperty> result;
    storage.EmitType([&](const std::wstring& key, std::int32_t type) { result.push_back({key, type, flag}); });
    // The rights go out for the custom type only; for other types the type entry stands alone.
    if (storage.GetType() == qxclientbase::CInteractionDefaults::CustomType)
        storage.EmitCustomRights(
            [&](const std::wstring& key, const PropertyValue& right) { result.push_back({key, right, flag}); });
    return result;
}

std::vector<ConvertedProperty> UserSettingsConverter::ParseMeetingAccessControls(const std::wstring& text,
                                                                                 std::uint8_t flag)
{
    qxclientbase::CMeetingAccessControl record(0);
    if (!qxclientbase::ReadMeetingAccessControlJson(text, record))
        return {};
    std::vector<ConvertedProperty> result;
    record.EmitAccessType([&](const std::wstring& key, std::int32_t type) { result.push_back({key, type, flag}); });
    // Unlike the interaction defaults and the outgoing access control, the rights are emitted here
    // for every type, not just for a custom one.
    record.EmitRights(
        [&](const std::wstring& key, const PropertyValue& right) { result.push_back({key, right, flag}); });
    return result;
}

std::vector<ConvertedProperty> UserSettingsConverter::ParseOutgoingRCAccessControls(const std::wstring& text,
                                                                                    std::uint8_t flag)
{
    // Type 0 sets all rights to 0, so a record that the reader leaves untouched allows access in
    // the last entry below.
    qxclientbase::RCAccessControl record(0);
    std::vector<ConvertedProperty> result;
    if (qxclientbase::ReadRCAccessControlJson(text, record))
    {
        record.EmitAccessType(
            [&](const std::wstring& key, std::int32_t type) { result.push_back({key, type, flag}); });
        if (record.GetType() == qxclientbase::RCAccessControl::CustomType)
            record.EmitCustomRights(
                [&](const std::wstring& key, const PropertyValue& right) { result.push_back({key, right, flag}); });
    }
    // Added even when the text was refused, so the list is never empty. Remote control does not
    // count in the answer: a custom record with remote control 0 but file transfer, desktop view
    // and VPN at 2 gives false.
    result.push_back({L"AccessControl\\AC_AllowOutgoingConnections", record.AllowsAnyAccess(), flag});
    return result;
}

std::vector<ConvertedProperty> UserSettingsConverter::Convert(const std::wstring& name, const PropertyValue& value,
                                                              std::uint8_t flag)
{
    // The entries follow the member order of QualityKeys, with the video codec before the hooks,
    // not the order of QualitySettings.
    static const QualityKeys remoteControl = {
        L"Remote_QualityMode",   L"Remote_Colors",      L"Remote_Compression",         L"Remote_UseVideoCodec",
        L"Remote_UseHooks",      L"Remote_UseAeroGlass", L"Remote_DisableGuiAnimations",
    };
    static const QualityKeys meeting = {
        L"Pres_QualityMode", L"Pres_Colors",        L"Pres_Compression",         L"Pres_UseVideoCodec",
        L"Pres_UseHooks",    L"Pres_UseAeroGlass", L"Pres_DisableGuiAnimations",
    };

    Result result;
    if (name == L"RemoteControlQuality")
        result = Quality(TextOf(value), remoteControl, flag);
    else if (name == L"MeetingQuality")
        result = Quality(TextOf(value), meeting, flag);
    else if (name == L"MeetingParticipantInteraction")
        result = ParseMeetingInteractionDefaults(TextOf(value), flag);
    else if (name == L"ConferenceCall")
        result = ConferenceCall(TextOf(value), flag);
    else if (name == L"AccessControlOutgoing")
        result = ParseOutgoingRCAccessControls(TextOf(value), flag);
    else if (name == L"AccessControlMeetings")
        result = ParseMeetingAccessControls(TextOf(value), flag);
    else if (name == L"RemoteControlInvitation")
        result = Invitation(TextOf(value), L"CustomInvitationSubject", L"CustomInvitationText", flag);
    else if (name == L"MeetingInvitation")
        result = Invitation(TextOf(value), L"CustomInvitationSubjectP", L"CustomInvitationTextP", flag);
    else if (name == L"RandomPasswordAfterSession")
        result = PasswordMode(boost::get<std::int32_t>(value.AsVariant()), flag);
    else if (name == L"PlatformSessionRecordingDirs")
        result = RecordingFolder(TextOf(value), flag);

    // A function that refused its policy ends up here as well, so the base class then sees the
    // policy under its original name and with its original value.
    if (!result.empty())
        return result;
    return SettingsConverterBase::Convert(name, value, flag);
}

} // namespace qxshared

/*
 * Fills permission and quality records from the JSON text of a policy. The three access readers
 * take the same path: parse, insist on AccessType, let it choose a preset or the custom type, and
 * read single rights only if the record is then custom. A right that is missing, of the wrong type
 * or outside its accepted values is skipped. ReadQualityJson starts from a fresh record instead
 * and returns it in every case.
 */
#include "settings/schemas/PolicyReaders.h"

#include <initializer_list>

#include "settings/schemas/PolicyJson.h"

namespace qxclientbase
{
namespace
{

bool OneOf(std::int32_t value, std::initializer_list<std::int32_t> accepted)
{
    for (const std::int32_t candidate : accepted)
        if (candidate == value)
            return true;
    return false;
}

// Reads an integer member and hands it to the setter when it is one of the
// accepted values.
template <typename Setter>
void ReadRight(const Json::Value& root, const char* member, std::initializer_list<std::int32_t> accepted,
               Setter setter)
{
    std::int32_t value = 0;
    if (ReadJsonInt(root, member, value) && OneOf(value, accepted))
        setter(value);
}

// Also covers a failed parse: the null root is not an object, so the access readers return false
// without looking at the parser's result and leave the record untouched.
bool HasAccessType(const Json::Value& root) { return root.isObject() && root.isMember("AccessType"); }

} // namespace

bool ReadRCAccessControlJson(const std::wstring& text, RCAccessControl& record)
{
    Json::Value root;
    ParsePolicyJson(text, root, L"ReadRCAccessControlJson");
    if (!HasAccessType(root))
        return false;

    std::int32_t type = 0;
    // An AccessType that is present but not an integer, such as a text, leaves the record's type
    // alone. Reading goes on with that type and the function still returns true.
    if (ReadJsonInt(root, "AccessType", type))
    {
        // Types 0 to 2 apply their preset and the custom type is merely set, so that the members
        // below can fill in the rights. Any other number, 7 for instance, falls back to preset 10.
        if (type == 0 || type == 1 || type == 2)
            record.ApplyPreset(type);
        else if (type == RCAccessControl::CustomType)
            record.SetType(type);
        else
            record.ApplyPreset(10);
    }
    if (record.GetType() != RCAccessControl::CustomType)
        return true;

    RCAccessControl& r = record;
    ReadRight(root, "AllowViewDesktop", {0, 1, 2}, [&](std::int32_t v) { r.SetViewDesktop(v); });
    ReadRight(root, "AllowRemoteControl", {0, 1, 2}, [&](std::int32_t v) { r.SetRemoteControl(v); });
    ReadRight(root, "AllowTransferFiles", {0, 1, 2}, [&](std::int32_t v) { r.SetFileTransfer(v); });
    ReadRight(root, "AllowVPNConnections", {0, 1, 2}, [&](std::int32_t v) { r.SetVpn(v); });
    ReadRight(root, "AllowControlQuorix", {0, 1, 2}, [&](std::int32_t v) { r.SetControlRemote(v); });
    // One member drives both directions. A 1 is not accepted here and leaves upload and download
    // as they were.
    ReadRight(root, "AllowTransferFilesWithFilebox", {0, 2}, [&](std::int32_t v) {
        r.SetFileBoxUpload(v);
        r.SetFileBoxDownload(v);
    });
    ReadRight(root, "AllowPrintOnMyPrinter", {0, 1, 2}, [&](std::int32_t v) { r.SetPrintOnMyPrinters(v); });
    ReadRight(root, "AllowPrintOnRemotePrinter", {0, 1, 2}, [&](std::int32_t v) { r.SetPrintOnRemotePrinters(v); });
    ReadRight(root, "AllowDirectionChange", {0, 2}, [&](std::int32_t v) { r.SetDirectionChange(v); });
    ReadRight(root, "DisableRemoteInput", {0, 1, 2, 3}, [&](std::int32_t v) {
        // 3 means: input allowed, but switched off when the session starts.
        r.SetDisableRemoteInput(v == 3 ? 0 : v);
        // Written for each accepted value, so the flag is also cleared: 3 gives right 0 and true,
        // 2 gives right 2 and false.
        r.SetDisableInputAtStart(v == 3);
    });
    ReadRight(root, "ExecuteScripts", {0, 1, 2}, [&](std::int32_t v) { r.SetExecuteScripts(v); });
    return true;
}

bool ReadInteractionDefaultsJson(const std::wstring& text, CInteractionDefaults& record)
{
    Json::Value root;
    ParsePolicyJson(text, root, L"ReadInteractionDefaultsJson");
    if (!HasAccessType(root))
        return false;

    std::int32_t type = 0;
    // Unlike the remote control reader, this replaces the whole record even for type 2, so rights
    // missing from the text come from the constructor and not from the caller's record. A 5
    // becomes type 1.
    if (ReadJsonInt(root, "AccessType", type))
        record = CInteractionDefaults(type == 0 || type == 2 ? type : 1);
    if (record.GetType() != CInteractionDefaults::CustomType)
        return true;

    CInteractionDefaults& r = record;
    ReadRight(root, "Audio", {0, 1}, [&](std::int32_t v) { r.SetAudio(v); });
    ReadRight(root, "Video", {0, 1}, [&](std::int32_t v) { r.SetVideo(v); });
    ReadRight(root, "Chat", {0, 1, 2}, [&](std::int32_t v) { r.SetChat(v); });
    ReadRight(root, "FileTransfer", {0, 1, 2}, [&](std::int32_t v) { r.SetShareFiles(v); });
    ReadRight(root, "Pointing", {0, 1}, [&](std::int32_t v) { r.SetMarker(v); });
    ReadRight(root, "Drawing", {0, 1}, [&](std::int32_t v) { r.SetWhiteboard(v); });
    ReadRight(root, "SeeOtherParticipants", {0, 1}, [&](std::int32_t v) { r.SetSeeAllParticipants(v); });
    return true;
}

bool ReadMeetingAccessControlJson(const std::wstring& text, CMeetingAccessControl& record)
{
    Json::Value root;
    ParsePolicyJson(text, root, L"ReadMeetingAccessControlJson");
    if (!HasAccessType(root))
        return false;

    std::int32_t type = 0;
    if (ReadJsonInt(root, "AccessType", type))
    {
        // Types 0 and 1 rebuild the record and other numbers rebuild it as type 3. The custom type
        // keeps the object and changes its type only through SetType.
        if (type == 1)
            record = CMeetingAccessControl(1);
        else if (type == CMeetingAccessControl::CustomType)
            record.SetType(CMeetingAccessControl::CustomType);
        else if (type == 0)
            record = CMeetingAccessControl(0);
        else
            record = CMeetingAccessControl(3);
    }
    if (record.GetType() != CMeetingAccessControl::CustomType)
        return true;

    // Ties each JSON member to the index SetRight expects. The index is written out, so the rows
    // may be reordered but the numbers may not be changed on their own.
    static const struct
    {
        const char* member;
        std::size_t index;
    } rights[] = {
        {"HostMeeting", 0},   {"JoinMeeting", 1},           {"ControlRemoteComputers", 2},  {"ControlThisComputer", 3},
        {"RecordMeeting", 4}, {"ShareFilesWithFilebox", 5}, {"ReceiveFilesFromFilebox", 6},
    };
    for (const auto& right : rights)
    {
        std::int32_t value = 0;
        // Only 0 and 1 get through, so the narrowing to std::uint8_t loses nothing.
        if (ReadJsonBinaryRight(root, right.member, value))
            record.SetRight(right.index, static_cast<std::uint8_t>(value));
    }
    return true;
}

QualitySettings ReadQualityJson(const std::wstring& text)
{
    Json::Value root;
    ParsePolicyJson(text, root, L"ReadQualityJson");
    QualitySettings quality;

    // A missing Mode counts as 0, which passes the range check and is written. A 9 fails it and
    // the record keeps its own default.
    std::int32_t mode = 0;
    ReadJsonInt(root, "Mode", mode);
    if (mode >= 0 && mode <= 4)
        quality.mode = mode;

    // Colors is an index into the table: 2 gives a depth of 16. A missing member leaves index 1
    // and so a depth of 8. The range check also protects the array access.
    std::int32_t colors = 1;
    ReadJsonInt(root, "Colors", colors);
    static const std::int32_t depths[] = {4, 8, 16, 32};
    if (colors >= 0 && colors <= 3)
        quality.colorDepth = depths[colors];

    // Starts from the record's own value, so a missing member changes nothing.
    std::int32_t trueColor = quality.trueColorQuality;
    ReadJsonInt(root, "TrueColorQuality", trueColor);
    if (trueColor >= 0 && trueColor <= 100)
        quality.trueColorQuality = trueColor;

    // Insists on a JSON boolean; a 1 or the text "true" leaves the flag at its default.
    const auto readFlag = [&root](const char* member, bool& flag) {
        if (root.isObject() && root.isMember(member) && root[member].isBool())
            flag = root[member].asBool();
    };
    readFlag("DisableGUIAnimations", quality.disableAnimations);
    readFlag("UseAero", quality.useAero);
    readFlag("UseHooks", quality.useHooks);
    readFlag("UseVideoCodec", quality.useVideoCodec);
    return quality;
}

} // namespace qxclientbase

#pragma once

#include <cstdint>
#include <string>

#include "settings/schemas/CInteractionDefaults.h"
#include "settings/schemas/CMeetingAccessControl.h"
#include "settings/schemas/RCAccessControl.h"

namespace qxclientbase
{

// The picture quality of a remote-control or meeting policy.
struct QualitySettings
{
    std::int32_t mode = 0;
    std::int32_t colorDepth = 8; // bits per pixel
    std::int32_t trueColorQuality = 80;
    bool useHooks = true;
    bool useAero = false;
    bool disableAnimations = false;
    bool useVideoCodec = true;
};

// Each reader parses the policy's JSON text and fills the record. The first
// three answer true exactly when the document has "AccessType"; members of
// the wrong kind or with values outside their accepted set are skipped one
// by one.
bool ReadRCAccessControlJson(const std::wstring& text, RCAccessControl& record);
bool ReadInteractionDefaultsJson(const std::wstring& text, CInteractionDefaults& record);
bool ReadMeetingAccessControlJson(const std::wstring& text, CMeetingAccessControl& record);
// The defaults for a text that does not parse.
QualitySettings ReadQualityJson(const std::wstring& text);

} // namespace qxclientbase

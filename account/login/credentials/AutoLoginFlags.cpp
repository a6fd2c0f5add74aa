/*
 * Reads and changes two groups of bits that share one integer setting. Each function takes the
 * same mutex for its whole read or read-modify-write, then masks its own group and leaves other
 * bits as they were. The two groups are tied together only when one-time login is switched.
 */
#include "account/login/credentials/AutoLoginFlags.h"

#include <cstdint>
#include <memory>

#include "foundation/properties/PropertyValue.h"
#include "settings/core/ISettings.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Account
{
namespace
{

const wchar_t* const FlagsSetting = L"BuddyLoginFlags";
constexpr std::int32_t AutoLoginBits = 0x7;
constexpr std::int32_t OneTimeAutoLoginBits = 0x38;

// Serializes the read-modify-write of the flags setting.
qxhelper::Mutex& FlagsMutex()
{
    static qxhelper::Mutex mutex;
    return mutex;
}

std::int32_t ReadFlags(qxhelper::ISettings& settings) { return settings.GetInt(FlagsSetting); }

void WriteFlags(qxhelper::ISettings& settings, std::int32_t flags)
{
    settings.SetValue(FlagsSetting, qxhelper::PropertyValue(flags), 0, qxhelper::ChangedByLogic);
}

} // namespace

bool IsAutoLoginEnabled(const std::shared_ptr<qxhelper::ISettings>& settings)
{
    if (!settings)
        return false;
    qxhelper::MutexLock guard(FlagsMutex());
    return (ReadFlags(*settings) & AutoLoginBits) != 0;
}

bool IsOneTimeAutoLoginEnabled(const std::shared_ptr<qxhelper::ISettings>& settings)
{
    if (!settings)
        return false;
    qxhelper::MutexLock guard(FlagsMutex());
    return (ReadFlags(*settings) & OneTimeAutoLoginBits) != 0;
}

void SetAutoLogin(const std::shared_ptr<qxhelper::ISettings>& settings, bool on)
{
    if (!settings)
        return;
    qxhelper::MutexLock guard(FlagsMutex());
    const std::int32_t flags = ReadFlags(*settings);
    WriteFlags(*settings, on ? (flags | AutoLoginBits) : (flags & ~AutoLoginBits));
}

void SetOneTimeAutoLogin(const std::shared_ptr<qxhelper::ISettings>& settings, bool on)
{
    if (!settings)
        return;
    qxhelper::MutexLock guard(FlagsMutex());
    std::int32_t flags = ReadFlags(*settings);
    if (on)
    {
        // With 0x7 already set the value stays 0x7; from 0 it becomes 0x38.
        if ((flags & AutoLoginBits) == 0)
            flags |= OneTimeAutoLoginBits;
    }
    else
    {
        // Must run before 0x38 is cleared, since it tests for both groups. From 0x3F both go and 0
        // is left; from 0x7 alone this is skipped and the permanent login survives.
        if ((flags & OneTimeAutoLoginBits) != 0 && (flags & AutoLoginBits) != 0)
            flags &= ~AutoLoginBits;
        flags &= ~OneTimeAutoLoginBits;
    }
    WriteFlags(*settings, flags);
}

} // namespace Account
} // namespace qxguibackend

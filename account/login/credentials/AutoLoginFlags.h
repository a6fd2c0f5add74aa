#pragma once

#include <memory>

namespace qxhelper
{
class ISettings;
}

namespace qxguibackend
{
namespace Account
{

// The setting "BuddyLoginFlags" records whether the account logs in by itself:
// the three bits 0x7 at every start, the three bits 0x38 once at the next
// start. These helpers touch only those bits of the settings they are given;
// without a settings object the readers answer false and the writers do
// nothing. The writers serialise their read-modify-write on one process-wide
// mutex, so concurrent writers lose no update.
//
// Not to be confused with the credential cache's members of the same names,
// which mean "any automatic login" and "switch and clear": qualify calls.

// Any bit of 0x7 is set.
bool IsAutoLoginEnabled(const std::shared_ptr<qxhelper::ISettings>& settings);
// Any bit of 0x38 is set.
bool IsOneTimeAutoLoginEnabled(const std::shared_ptr<qxhelper::ISettings>& settings);
// On sets 0x7, off clears 0x7.
void SetAutoLogin(const std::shared_ptr<qxhelper::ISettings>& settings, bool on);
// On sets 0x38, but only while no bit of 0x7 is set (an automatic login at
// every start already covers the next one). Off clears 0x38 and, when bits of
// both groups were set, 0x7 as well.
void SetOneTimeAutoLogin(const std::shared_ptr<qxhelper::ISettings>& settings, bool on);

} // namespace Account
} // namespace qxguibackend

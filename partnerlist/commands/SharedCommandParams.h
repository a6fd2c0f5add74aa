#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "foundation/commands/BCommandPtr.h"
#include "foundation/commands/CommandWire.h"
#include "partnerlist/core/PartnerListWire.h"

namespace qxencrypt
{
class IBuddyDataEncryption;
}

namespace qxpartnerlist
{
namespace Detail
{

// Parameter forms and error values shared by the two sharing commands and the
// share editors.

// The values one after another, 4 bytes each, no count; an empty list adds
// nothing.
void AddParamPackedIntegers(qxhelper::BCommand& command, std::uint8_t id, const std::vector<std::uint32_t>& values);
// The parameter's length rounded down to whole values; absent or shorter than
// 4 bytes gives an empty list.
std::vector<std::uint32_t> ReadPackedIntegers(const qxhelper::BCommand& command, std::uint8_t id);

// A request (type 94) for the public key of the account, in parameter 200.
qxhelper::BCommand KeyRequestCommand(std::uint32_t account);
// The account a key answer (type 94) names in parameter 200; 0 unless it is
// exactly 4 bytes long.
std::uint32_t KeyAnswerAccount(const qxhelper::BCommandPtr& answer);
// A key is stored under the account the request asked for; an answer for any
// other account could plant a key. false, logged under `where`, when the
// answer names another account than `asked`.
bool KeyAnswerNamesAskedAccount(const qxhelper::BCommandPtr& answer, std::uint32_t asked, const std::wstring& where);

// The four lists of a permissions answer, read from the parameter ids the
// command puts them in. The lists are emptied first and stay empty without an
// answer.
struct PermissionsAnswerIds
{
    std::uint8_t ids;
    std::uint8_t permissions;
    std::uint8_t flags;
    std::uint8_t texts;
};
void ReadPermissionsAnswer(const qxhelper::BCommandPtr& answer, const PermissionsAnswerIds& at,
                           std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& permissions,
                           std::vector<bool>& flags, std::vector<std::wstring>& texts);

// Stores the public key a key answer (type 94) carries for the account. The
// server's word is the only source of public keys, so a key it sends again
// replaces the stored one; the replacement is noted, never the key. false when
// the key does not import. Both are logged under `where`.
bool ImportBuddyKey(qxencrypt::IBuddyDataEncryption& encryption, std::uint32_t account,
                    const qxhelper::BCommand& answer, const std::wstring& where);

// Error ids of the sharing operations (category 1).
enum SharedErrorId : std::int32_t
{
    SharedErrorTimeout = 2,
    SharedErrorNotSent = 6,
    SharedErrorCommandFailed = 7,
    SharedErrorKeysMissing = 8,
    SharedErrorEncryption = 11,
};

// A command the sender refused (no logged-in account) still ends its
// operation, with this error.
qxguibackend::ErrorCode NotHandedToSenderError();

} // namespace Detail
} // namespace qxpartnerlist

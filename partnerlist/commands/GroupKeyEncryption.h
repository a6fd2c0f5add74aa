#pragma once

#include <cstdint>
#include <string>

#include "account/async/ErrorCode.h"
#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListDependency.h"

// What the commands that send a computer's secret text (its password, its
// note) share: the text leaves only encrypted with the key of the computer's
// group, and the command carries the encrypted bytes.

namespace qxpartnerlist
{
namespace Detail
{

// The log lines of one command, kept apart so that each command still names
// itself in the log.
struct GroupKeyEncryptionLog
{
    const wchar_t* noKeyRing; // no encryption in the dependency bundle
    const wchar_t* failed;    // prefix for the exception the key ring threw
};

// Encrypts text with the key of the computer's group into encrypted. False
// when there is no key ring or it throws; that is logged (never the text),
// and encrypted is left as it was.
bool EncryptWithGroupKey(const Dependency::PListDependency& dependency, const PListComputerData& computer,
                         const std::wstring& text, const GroupKeyEncryptionLog& log,
                         qxhelper::ByteArrayTuple& encrypted);

// Category 1, id 7, "Encryption error.": the text could not be encrypted and
// nothing was sent.
qxguibackend::ErrorCode GroupKeyEncryptionError();

// Type 25 {18 = computer id, valueParam = encrypted}; an empty encrypted
// value leaves valueParam out.
qxhelper::BCommand ChangeBuddyEncryptedCommand(const PListComputerData& computer, std::uint8_t valueParam,
                                               const qxhelper::ByteArrayTuple& encrypted);

} // namespace Detail
} // namespace qxpartnerlist

/*
 * Builds the two errors for requests that bring no answer from the server: one carries a localized
 * text for the user, the other only its code.
 */
#include "account/login/account/AccountOutcomes.h"

#include "account/async/AccountErrors.h"
#include "foundation/resources/StringTable.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
constexpr std::int32_t NoAnswerTextId = 1923;
} // namespace

ErrorCode NoAnswerError()
{
    return AccountErrors::Make(AccountErrors::Backend::NoAnswer, qxhelper::GetLocalizedText(NoAnswerTextId));
}

ErrorCode SendRefusedError() { return AccountErrors::Make(AccountErrors::Backend::NotSent); }

} // namespace Detail
} // namespace qxguibackend

/*
 * Turns the server's last login command into a plain struct. Company fields are read only when the
 * command carries a company id, and the text is parsed only when the result code announces a
 * number, so in other cases the struct's defaults stand.
 */
#include "account/login/account/FinalLoginAnswer.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "account/AccountWire.h"
#include "account/async/AccountErrors.h"
#include "foundation/commands/BCommand.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
using namespace AccountWire::AccountCommands;

std::int32_t ParseResultValue(const std::wstring& text)
{
    if (text.empty())
        return 0;
    wchar_t* end = nullptr;
    errno = 0;
    const long value = std::wcstol(text.c_str(), &end, 10);
    // L"42" gives 42, but L"42x" leaves end on the x and gives 0. A number too big for long shows
    // only in errno, hence the reset above.
    if (errno != 0 || end == text.c_str() || *end != L'\0' || value < INT32_MIN || value > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(value);
}
} // namespace

FinalLoginAnswer FinalLoginAnswer::Read(const qxhelper::BCommand& answer)
{
    FinalLoginAnswer read;
    read.accountId = answer.GetParamValue<std::uint32_t>(ParamAccountId).second;
    if (answer.HasParam(ParamCompanyId))
    {
        read.companyId = answer.GetParamValue<std::uint32_t>(ParamCompanyId).second;
        read.companyName = answer.GetParamString(ParamCompanyName).second;
        read.companyRights = answer.GetParamValue<std::uint32_t>(ParamCompanyRights).second;
    }
    if (answer.GetParamValue<std::uint32_t>(ParamResultCode).second ==
        static_cast<std::uint32_t>(AccountErrors::Master::ResultWithValue))
        read.resultValue = ParseResultValue(answer.GetParamString(ParamResultText).second);
    return read;
}

} // namespace Detail
} // namespace qxguibackend

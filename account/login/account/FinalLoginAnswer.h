#pragma once

#include <cstdint>
#include <string>

namespace qxhelper
{
class BCommand;
}

namespace qxguibackend
{
namespace Detail
{

// What the server's final login answer tells the account: whose session it
// is, the company the account belongs to (none: id 0, no name, no rights)
// and the login's result value.
struct FinalLoginAnswer
{
    std::uint32_t accountId = 0;
    std::uint32_t companyId = 0;
    std::wstring companyName;
    std::uint32_t companyRights = 0;
    // The number in the answer's text when its result code says it carries
    // one; 0 otherwise, and for a text that is not a plain decimal integer.
    std::int32_t resultValue = 0;

    static FinalLoginAnswer Read(const qxhelper::BCommand& answer);
};

} // namespace Detail
} // namespace qxguibackend

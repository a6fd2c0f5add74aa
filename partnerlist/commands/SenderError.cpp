/*
 * Gives boost error codes a category whose values 0 and 1 have fixed texts, with other values
 * reported by number.
 */
#include "partnerlist/commands/SenderError.h"

namespace qxpartnerlist
{
namespace SenderError
{

const char* SendToOnlineQuorixCategoryImpl::name() const noexcept { return "SendToOnlineQuorixCategory"; }

std::string SendToOnlineQuorixCategoryImpl::message(int value) const
{
    switch (value)
    {
    case 0:
        return "Success";
    case 1:
        return "No logged-in account!";
    default:
        return "Unknown error: " + std::to_string(value);
    }
}

const boost::system::error_category& SendToOnlineQuorixCategory()
{
    // Categories compare by identity, so all callers share this one object.
    static const SendToOnlineQuorixCategoryImpl category;
    return category;
}

} // namespace SenderError
} // namespace qxpartnerlist

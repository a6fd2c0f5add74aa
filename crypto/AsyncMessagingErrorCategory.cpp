/*
 * Turns integer results of asynchronous messaging into boost error codes whose category supplies
 * the text.
 */
#include "crypto/AsyncMessagingErrorCategory.h"

#include "foundation/commands/NamedErrorCategory.h"

namespace qxencrypt
{
namespace AsyncMessagingImplementation
{

namespace
{
std::string Message(int value)
{
    switch (value)
    {
    case 1: return "WrongData";
    case 2: return "Invalid parameters";
    // Zero lands here too, as only 1 and 2 have texts.
    default: return "unknown error";
    }
}
} // namespace

const boost::system::error_category& GetErrorCategory()
{
    // Built on first use, thread-safely, and shared by the codes made below.
    static const qxclientbase::NamedErrorCategory instance("AsyncMessaging", Message);
    return instance;
}

boost::system::error_code make_error_code(int value)
{
    return boost::system::error_code(value, GetErrorCategory());
}

} // namespace AsyncMessagingImplementation
} // namespace qxencrypt

/*
 * Supplies the Boost error categories for device-management results and remote-command outcomes,
 * and translates between category names and category objects. Each category pairs a name with a
 * function that turns a number into text, and error codes built here refer to that single static
 * object. Three further names are only slots: their categories are filled in through registration
 * and read under the same mutex. A lookup by name for one of them therefore succeeds only after
 * its registration has run.
 */
#include "foundation/commands/ErrorCategories.h"

#include <cstring>

#include <boost/format.hpp>

#include "foundation/commands/NamedErrorCategory.h"
#include "foundation/locks/Mutex.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"

namespace qxhelper
{
namespace DeviceManagement
{
namespace
{
// The numbers have gaps: 9, 13 and 17 have no text of their own and come out as, for example,
// "unknown error 9".
std::string Message(int value)
{
    switch (value)
    {
    case 0:
        return "Success";
    case 1:
        return "DatabaseError";
    case 2:
        return "Request data was invalid";
    case 3:
        return "Permission denied";
    case 4:
        return "Invalid parameter";
    case 5:
        return "Request conflicted with existing data";
    case 6:
        return "custom error";
    case 7:
        return "Internal server error";
    case 8:
        return "Invalid response";
    case 10:
        return "Wrong Password";
    case 11:
        return "Already Managed Device";
    case 12:
        return "Bruteforce Protection";
    case 14:
        return "Authentication failed";
    case 15:
        return "Unhandled";
    case 16:
        return "IPC not available";
    case 18:
        return "Not Connected";
    default:
        return "unknown error " + std::to_string(value);
    }
}
} // namespace

const boost::system::error_category& GetErrorCategory()
{
    // An error_code keeps a reference to its category, so the object has to live as long as the
    // program and be the same one on each call. The local static gives both.
    static const qxclientbase::NamedErrorCategory category("ManagedDevice", Message);
    return category;
}

boost::system::error_code make_error_code(int value)
{
    return boost::system::error_code(value, GetErrorCategory());
}
} // namespace DeviceManagement

boost::system::error_code RCommandErrorFromAckResult(std::uint32_t ackResult)
{
    // Indexed by ackResult - 1. Result 6, which a dropped CRCmdAck reports, reads table[5] = 4,
    // "Command not handled by receiver"; result 8 gives 6, "No Keepalive". Results 5 and 7 share
    // value 5 with the out-of-range ones, 0 included.
    static const int table[] = {0, 1, 2, 3, 5, 4, 5, 6};
    const int value = (ackResult >= 1 && ackResult <= 8) ? table[ackResult - 1] : 5;
    return qxrcmd::make_error_code(value);
}

std::wstring GetEditionShortCode()
{
    // Only this program's flavour has its own code here.
    return qxversion::GetFlavour() == 29 ? L"QXWD" : L"QX";
}
} // namespace qxhelper

namespace qxrcmd
{
namespace
{
std::string Message(int value)
{
    switch (value)
    {
    case 0:
        return "Success";
    case 1:
        return "Timeout";
    case 2:
        return "No route";
    case 3:
        return "Cancel";
    case 4:
        return "Command not handled by receiver";
    case 5:
        return "Unknown error";
    case 6:
        return "No Keepalive";
    default:
        return "Unknown error " + std::to_string(value);
    }
}
} // namespace

const boost::system::error_category& GetErrorCategory()
{
    static const qxclientbase::NamedErrorCategory category("RCommand", Message);
    return category;
}

boost::system::error_code make_error_code(int value)
{
    return boost::system::error_code(value, GetErrorCategory());
}
} // namespace qxrcmd

namespace qxclientbase
{
namespace
{
// The position of a name here is also its slot in CryptoCategories::categories, so both arrays
// must keep the same order and length.
const char* const kCryptoNames[] = {"AsyncMessaging", "SecureNetwork", "SecureNetworkTransport"};

struct CryptoCategories
{
    qxhelper::Mutex lock;
    const boost::system::error_category* categories[3] QX_GUARDED_BY(lock) = {nullptr, nullptr, nullptr};
};

CryptoCategories& Registered()
{
    static CryptoCategories registered;
    return registered;
}
} // namespace

// Only the address is stored, so the category must outlive every later lookup. Registering the
// same name again replaces the earlier entry.
bool RegisterErrorCategory(const boost::system::error_category& category)
{
    for (std::size_t i = 0; i < 3; ++i)
    {
        if (std::strcmp(category.name(), kCryptoNames[i]) == 0)
        {
            CryptoCategories& registered = Registered();
            qxhelper::MutexLock guard(registered.lock);
            registered.categories[i] = &category;
            return true;
        }
    }
    return false;
}

const boost::system::error_category& GetErrorCategoryByName(const std::string& name)
{
    // When the flavour check fails, the name matches nothing further down and ends in the
    // exception like an unknown one.
    if (name == "ManagedDevice" && qxversion::IsFlavourOutside2_3_10_11_20_28())
        return qxhelper::DeviceManagement::GetErrorCategory();
    for (std::size_t i = 0; i < 3; ++i)
    {
        if (name == kCryptoNames[i])
        {
            CryptoCategories& registered = Registered();
            qxhelper::MutexLock guard(registered.lock);
            // A slot still empty falls through to the exception, so a known name that is not yet
            // registered is reported as unknown.
            if (registered.categories[i])
                return *registered.categories[i];
        }
    }
    if (name == "RCommand")
        return qxrcmd::GetErrorCategory();
    if (name == "system")
        return boost::system::system_category();
    if (name == "generic")
        return boost::system::generic_category();
    throw CategoryParseError((boost::format("Unknown error_category %1%") % name).str());
}

// The value is taken as it is; only the name can make this throw.
boost::system::error_code MakeErrorCodeByName(std::int32_t value, const std::string& name)
{
    return boost::system::error_code(value, GetErrorCategoryByName(name));
}
} // namespace qxclientbase

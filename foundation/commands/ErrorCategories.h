#pragma once

#include <cstdint>
#include <string>

#include <boost/system/error_code.hpp>

#include "foundation/text/CException.h"

namespace qxhelper
{
namespace DeviceManagement
{
// Results of device-management requests, known across processes as
// "ManagedDevice".
const boost::system::error_category& GetErrorCategory();
boost::system::error_code make_error_code(int value);
} // namespace DeviceManagement

// The RCommand error of an acknowledgement result (1..8; anything else is
// "Unknown error").
boost::system::error_code RCommandErrorFromAckResult(std::uint32_t ackResult);

// The short code this program announces when it opens the IPC link.
std::wstring GetEditionShortCode();
} // namespace qxhelper

namespace qxrcmd
{
// Outcomes of remote commands, known across processes as "RCommand".
const boost::system::error_category& GetErrorCategory();
boost::system::error_code make_error_code(int value);
} // namespace qxrcmd

namespace qxclientbase
{
class CategoryParseError : public qxstd::CException
{
public:
    explicit CategoryParseError(const std::string& message) : qxstd::CException(message) {}
};

// The category of the program with exactly this name, in this order:
// "ManagedDevice" (where the device-management feature exists), the three
// categories of the cryptography layer, "RCommand", "system", "generic".
// Throws CategoryParseError "Unknown error_category <name>".
const boost::system::error_category& GetErrorCategoryByName(const std::string& name);
boost::system::error_code MakeErrorCodeByName(std::int32_t value, const std::string& name);

// The cryptography layer builds on this library, so it hands its three
// categories ("AsyncMessaging", "SecureNetwork", "SecureNetworkTransport")
// in at start-up; other names are refused (false).
bool RegisterErrorCategory(const boost::system::error_category& category);
} // namespace qxclientbase

/*
 * Turns a serialized command into a record of one id and a row of numbers, which callers then read
 * and change by parameter number.
 */
#include "foundation/commands/ManagementInfo.h"

#include <boost/uuid/nil_generator.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/CommandWire.h"

namespace qxhelper
{
namespace ManagedDeviceCommands
{

ManagementInfo::ManagementInfo() : m_managementId(boost::uuids::nil_uuid()) {}

ManagementInfo ManagementInfo::Deserialize(const ByteArrayTuple& bytes)
{
    const BCommand command = BCommandFromByteArrayTuple(bytes);
    ManagementInfo info;
    info.m_managementId = command.GetParamUUID(CommandWire::ParamManagementId).second;
    for (int n = CommandWire::ParamFirstManagementValue; n <= CommandWire::ParamLastManagementValue; ++n)
        info.m_values[n - CommandWire::ParamFirstManagementValue] =
            command.GetParamValue<std::uint32_t>(static_cast<std::uint8_t>(n)).second;
    return info;
}

std::uint32_t ManagementInfo::GetValue(int n) const
{
    // Numbers start at 2 and the array at 0: n = 2 reads m_values[0], n = 10 reads m_values[8],
    // the last element. The bounds must agree with the CommandWire constants by which Deserialize
    // fills the array.
    return (n >= 2 && n <= 10) ? m_values[n - 2] : 0;
}

void ManagementInfo::SetValue(int n, std::uint32_t value)
{
    if (n >= 2 && n <= 10)
        m_values[n - 2] = value;
}

} // namespace ManagedDeviceCommands
} // namespace qxhelper

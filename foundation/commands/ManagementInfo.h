#pragma once

#include <cstdint>

#include <boost/uuid/uuid.hpp>

#include "foundation/text/ByteArrayTuple.h"

namespace qxhelper
{
namespace ManagedDeviceCommands
{

// The management information of one managed device, carried as a serialized
// command: parameter 1 the management id, parameters 2-10 u32 values whose
// meaning the managed-device commands define.
class ManagementInfo
{
public:
    ManagementInfo();

    // A wrongly sized or missing parameter leaves its field nil or 0; a
    // malformed command throws qxstd::CException.
    static ManagementInfo Deserialize(const ByteArrayTuple& bytes);

    const boost::uuids::uuid& GetManagementId() const { return m_managementId; }
    // Value n (2..10) of the record; 0 for any other n.
    std::uint32_t GetValue(int n) const;
    // Changes value n (2..10); any other n is ignored.
    void SetValue(int n, std::uint32_t value);

private:
    boost::uuids::uuid m_managementId;
    std::uint32_t m_values[9] = {};
};

} // namespace ManagedDeviceCommands
} // namespace qxhelper

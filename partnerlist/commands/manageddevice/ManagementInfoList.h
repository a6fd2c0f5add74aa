#pragma once

#include <vector>

#include "foundation/commands/ManagementInfo.h"
#include "foundation/text/ByteArrayTuple.h"

namespace qxpartnerlist
{
namespace Detail
{

// Reads a management-information list as the provider sends it: entries one
// after another, each a u32 little-endian length and that many bytes of a
// serialized command. An empty input is an empty list. A length that cannot
// be read or runs past the end, or an entry that is no command, throws
// qxstd::CException; then nothing of the list is returned.
std::vector<qxhelper::ManagedDeviceCommands::ManagementInfo> ReadManagementInfoList(
    const qxhelper::ByteArrayTuple& bytes);

} // namespace Detail
} // namespace qxpartnerlist

#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PListGroupData.h"
#include "partnerlist/elements/PListGroupDependency.h"

// A single group described by one command: the answer to our own add-group
// request (type 22) or a group the server reports as added (types 10, 112).

namespace qxpartnerlist
{
namespace Detail
{

struct PListGroupFromCommand
{
    // The group key wrapped with the account key; empty when the command
    // carries none.
    qxhelper::ByteArrayTuple keyBlob;
    PListGroupData data;
};

// Id (17, exactly 4 bytes, else 0), name (10), own-group flag (80, exactly
// one byte, else false) and key blob (89); everything else keeps the values
// of a default record.
PListGroupFromCommand ReadGroupFromCommand(const qxhelper::BCommand& command);

// The group of an add-group answer, holding the key the request generated;
// empty for any answer other than type 22.
boost::shared_ptr<IPListGroupBackend> CreateGroupFromAddGroupAnswer(
    const qxhelper::BCommand& answer, const boost::shared_ptr<PListGroupDependency>& dependency,
    const qxhelper::ByteArrayTuple& keyBlob);

// A group added on the server side, with the key blob the command carries;
// empty for any type other than 10 and 112.
boost::shared_ptr<IPListGroupBackend> CreateGroupFromCommand(const qxhelper::BCommand& command,
                                                             const boost::shared_ptr<PListGroupDependency>& dependency);

} // namespace Detail
} // namespace qxpartnerlist

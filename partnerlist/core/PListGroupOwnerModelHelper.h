#pragma once

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListGroupBackend.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

class PListGroupOwnerModelHelper
{
public:
    // The account that owns the group: this account for an own group (0 and a
    // log line without a session), else the owner the group reports. Reads
    // the backend copy, so it belongs to the backend dispatcher.
    static PListAccountID GetGroupOwnerAccountID(const boost::shared_ptr<IPListGroupBackend>& group,
                                                 const boost::shared_ptr<Dependency::PListDependency>& dependency);
};

} // namespace Detail
} // namespace qxpartnerlist

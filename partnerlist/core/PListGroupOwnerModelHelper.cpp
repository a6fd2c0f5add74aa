/*
 * Finds the account that owns a group, asking the group's backend copy first and the session only
 * when the group is marked as own.
 */
#include "partnerlist/core/PListGroupOwnerModelHelper.h"

#include "foundation/logging/Log.h"

namespace qxpartnerlist
{
namespace Detail
{

PListAccountID PListGroupOwnerModelHelper::GetGroupOwnerAccountID(
    const boost::shared_ptr<IPListGroupBackend>& group,
    const boost::shared_ptr<Dependency::PListDependency>& dependency)
{
    // A missing group gives account 0 without a log line, unlike the missing session below.
    if (!group)
        return PListAccountID(0);
    const PListGroupData& data = group->GetBackendData();
    if (!data.IsOwnGroup())
        return PListAccountID(group->GetBackendOwnerAccountID());

    // A null dependency counts as no session, so both cases end in the logged 0.
    const auto sessionData = dependency ? dependency->GetAccountSessionData() : nullptr;
    if (!sessionData)
    {
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelError)
            qxhelper::LogMessage(L"PListGroupOwnerModelHelper::GetGroupOwnerAccountID(): Tried to retreive the own "
                                 L"AccountID without having a valid session!",
                                 qxhelper::LogLevelError);
        return PListAccountID(0);
    }
    return PListAccountID(sessionData->GetAccountId());
}

} // namespace Detail
} // namespace qxpartnerlist

/*
 * Defines the asynchronous calls for removing and moving groups, contacts and computers with empty
 * bodies: each returns at once, leaves the list as it was and does not run its callback, so no
 * result reaches the caller.
 */
#include "partnerlist/list/PartnerList.h"

// Stand-in bodies until this area is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

void PartnerList::RemoveGroupAsync(const PListRemoveGroupParams& params, const SuccessCallback& callback)
{
}

void PartnerList::RemoveContactAsync(const PListRemoveContactParams& params, const SuccessCallback& callback)
{
}

void PartnerList::MoveContactAsync(const PListMoveContactParams& params, const SuccessCallback& callback)
{
}

void PartnerList::RemoveComputerAsync(const PListRemoveComputerParams& params, const SuccessCallback& callback)
{
}

void PartnerList::MoveComputerAsync(const PListMoveComputerParams& params, const SuccessCallback& callback)
{
}

} // namespace Detail
} // namespace qxpartnerlist

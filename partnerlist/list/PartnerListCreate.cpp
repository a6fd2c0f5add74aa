#include "partnerlist/list/PartnerList.h"

// Stand-in bodies until this area is written.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qxpartnerlist
{
namespace Detail
{

void PartnerList::CreateGroupAsync(const PListCreateGroupParams& params, const GroupCallback& callback)
{
}

void PartnerList::CreateContactAsync(const PListCreateContactParams& params, const ContactCallback& callback)
{
}

void PartnerList::CreateComputerAsync(const PListCreateComputerParams& params, const ComputerCallback& callback)
{
}

} // namespace Detail
} // namespace qxpartnerlist

/*
 * Builds the handlers, routers and dependencies that the list passes to its elements, from one
 * dependency bundle and the inter-process link. The parts are made in order of need: the computer
 * router and, where it applies, the managed-device router must exist before the computer
 * dependency, which takes them as arguments.
 */
#include "partnerlist/list/PartnerListElementHelpers.h"

#include <boost/make_shared.hpp>

#include "foundation/version/Flavour.h"
#include "ipc/link/IInterProcessBase.h"
#include "partnerlist/commands/BuddyProviderCommandHandler.h"
#include "partnerlist/commands/manageddevice/PListManagedDeviceCommandRouter.h"
#include "partnerlist/elements/PListComputerDependecy.h"
#include "partnerlist/elements/PListGroupDependency.h"
#include "partnerlist/elements/PListMoveComputerHandler.h"
#include "partnerlist/elements/PListMoveContactHandler.h"

namespace qxpartnerlist
{
namespace Detail
{

void PartnerListElementHelpers::Make(const boost::shared_ptr<Dependency::PListDependency>& dependency,
                                     const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc)
{
    buddyProviderHandler = BuddyProviderCommandHandler::Create(ipc);
    computerRouter = dependency->GetFactories().createComputerCommandRouter(dependency);
    groupDependency = boost::make_shared<PListGroupDependency>(dependency);

    // Both conditions must hold. Otherwise managedDeviceRouter is not assigned and the computer
    // dependency gets the plain router alone, so a user of managedDeviceRouter has to allow for an
    // empty pointer.
    if (qxversion::IsFlavourOutside2_3_10_11_20_28() && dependency->IsDeviceManagementEnabled())
    {
        managedDeviceRouter = PListManagedDeviceCommandRouter::Create(dependency);
        computerDependency =
            boost::make_shared<PListComputerDependecy>(dependency, computerRouter, managedDeviceRouter);
    }
    else
    {
        computerDependency = boost::make_shared<PListComputerDependecy>(dependency, computerRouter);
    }

    moveComputerHandler = boost::make_shared<PListMoveComputerHandler>(dependency);
    moveContactHandler = boost::make_shared<PListMoveContactHandler>(dependency);
}

} // namespace Detail
} // namespace qxpartnerlist

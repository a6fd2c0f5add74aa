#pragma once

#include <memory>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListDependency.h"

namespace qxinterprocessbase
{
class IInterProcessBase;
} // namespace qxinterprocessbase

namespace qxpartnerlist
{
namespace Detail
{

class BuddyProviderCommandHandler;
class IPListComputerCommandRouter;
class PListComputerDependecy;
class PListGroupDependency;
class PListManagedDeviceCommandRouter;
class PListMoveComputerHandler;
class PListMoveContactHandler;

// What the list hands the elements it creates and moves: made once when the
// list starts, from the dependency bundle, and empty before that.
struct PartnerListElementHelpers
{
    std::shared_ptr<BuddyProviderCommandHandler> buddyProviderHandler;
    boost::shared_ptr<IPListComputerCommandRouter> computerRouter;
    boost::shared_ptr<PListGroupDependency> groupDependency;
    boost::shared_ptr<PListManagedDeviceCommandRouter> managedDeviceRouter;
    boost::shared_ptr<PListComputerDependecy> computerDependency;
    boost::shared_ptr<PListMoveComputerHandler> moveComputerHandler;
    boost::shared_ptr<PListMoveContactHandler> moveContactHandler;

    // The buddy-provider handler registers on ipc (none when empty). The
    // first factory of the bundle is always set by the account client: an
    // empty one throws bad_function_call here, before the list is handed out.
    void Make(const boost::shared_ptr<Dependency::PListDependency>& dependency,
              const std::shared_ptr<qxinterprocessbase::IInterProcessBase>& ipc);
};

} // namespace Detail
} // namespace qxpartnerlist

#pragma once

#include <functional>
#include <memory>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListComputerCommandRouter.h"

namespace qxpartnerlist
{
namespace Detail
{
namespace Dependency
{
class PListDependency;

// The creation callbacks the account client hands the partner list, in a
// fixed order. Only the first is set in this system; the list calls it
// unconditionally, so an empty first entry is a fault of the caller.
struct PListDependencyFactories
{
    using RouterFactory =
        std::function<boost::shared_ptr<IPListComputerCommandRouter>(const boost::shared_ptr<PListDependency>&)>;
    using UnusedFactory = std::function<void()>;

    RouterFactory createComputerCommandRouter;
    UnusedFactory second;
    UnusedFactory third;
    UnusedFactory fourth;
    UnusedFactory fifth;
    UnusedFactory sixth;
    UnusedFactory seventh;
};

} // namespace Dependency
} // namespace Detail
} // namespace qxpartnerlist

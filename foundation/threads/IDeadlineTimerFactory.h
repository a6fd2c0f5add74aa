/*
 * Lets code obtain deadline timers through an interface, without naming a concrete timer type.
 */
#pragma once

#include <boost/shared_ptr.hpp>

#include "foundation/threads/IDeadlineTimer.h"

namespace qxhelper
{

class IDeadlineTimerFactory
{
public:
    virtual ~IDeadlineTimerFactory() = default;

    virtual boost::shared_ptr<IDeadlineTimer> Create() = 0;
};

} // namespace qxhelper

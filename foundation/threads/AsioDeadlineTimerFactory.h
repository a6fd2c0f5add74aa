#pragma once

#include "foundation/threads/IDeadlineTimerFactory.h"

namespace qxhelper
{

// Makes timers on the process-wide io service (created on first use).
class AsioDeadlineTimerFactory : public IDeadlineTimerFactory
{
public:
    // Empty once the process-wide io service has been destroyed.
    boost::shared_ptr<IDeadlineTimer> Create() override;
};

} // namespace qxhelper

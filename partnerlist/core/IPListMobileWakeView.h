#pragma once

namespace qxpartnerlist
{

// The public side of a device's mobile-wake module. No build of this system
// makes one; the view names it so that the front end needs no other type.
class IPListMobileWakeView
{
public:
    virtual ~IPListMobileWakeView() = default;
};

} // namespace qxpartnerlist

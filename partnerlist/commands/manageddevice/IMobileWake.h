#pragma once

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IPListMobileWakeView.h"

namespace qxpartnerlist
{
namespace Detail
{

// The mobile-wake module of a managed device, as the device drives it. No
// build of this system makes one; the device still stops it and passes the
// online state on, so that a build with the module needs no other change.
class IMobileWake
{
public:
    virtual ~IMobileWake() = default;

    virtual boost::shared_ptr<IPListMobileWakeView> GetPublicView() = 0;
    virtual void SetOnline(bool online) = 0;
    virtual void Stop() = 0;
};

} // namespace Detail
} // namespace qxpartnerlist

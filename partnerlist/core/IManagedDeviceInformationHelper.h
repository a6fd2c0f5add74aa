#pragma once

#include <functional>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "partnerlist/core/ManagedDeviceInformation.h"

namespace qxpartnerlist
{

// Which computers of the partner list carry a managed device. The whole list
// is announced once every computer's state is known; after that each device
// that comes or goes is announced alone. GUI dispatcher only.
class IManagedDeviceInformationHelper
{
public:
    using Information = std::vector<ManagedDeviceInformation>;
    using CompleteSignal = boost::signals2::signal<void(const Information&), boost::signals2::optional_last_value<void>,
                                                   int, std::less<int>, std::function<void(const Information&)>>;
    using DeviceSignal =
        boost::signals2::signal<void(const ManagedDeviceInformation&), boost::signals2::optional_last_value<void>, int,
                                std::less<int>, std::function<void(const ManagedDeviceInformation&)>>;

    virtual ~IManagedDeviceInformationHelper() = default;

    virtual boost::signals2::connection RegisterInformationCompleteSlot(const CompleteSignal::slot_type& slot) = 0;
    virtual boost::signals2::connection RegisterManagedDeviceAddedSlot(const DeviceSignal::slot_type& slot) = 0;
    virtual boost::signals2::connection RegisterManagedDeviceRemovedSlot(const DeviceSignal::slot_type& slot) = 0;
    // True once the whole list was announced.
    virtual bool IsInformationAvailable() const = 0;
    // Empty until then.
    virtual Information GetManagedDeviceInformation() const = 0;
};

} // namespace qxpartnerlist

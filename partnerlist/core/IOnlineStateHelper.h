#pragma once

#include <functional>
#include <list>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "partnerlist/core/ContactOnlineState.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// Follows whether the computers and contacts of the partner list are online
// and reports each change by element id. The first state of an element is
// never reported; the lists answer with the states last seen. GUI dispatcher
// only.
class IOnlineStateHelper
{
public:
    template <typename... Args>
    using Signal = boost::signals2::signal<void(Args...), boost::signals2::optional_last_value<void>, int,
                                           std::less<int>, std::function<void(Args...)>>;
    // (id, online, flag): the flag is true when the computer's change came
    // with the list's online-computers update.
    using ComputerOnlineSignal = Signal<PListComputerID, bool, bool>;
    // (id, online, flag): the flag is true when a contact computer arriving
    // with a full load of the list caused the change.
    using ContactOnlineSignal = Signal<PListContactID, bool, bool>;
    using ContactStateSignal = Signal<PListContactID, ContactOnlineState>;
    using ServiceCaseOnlineSignal = Signal<PListServiceCaseID, bool>;

    virtual ~IOnlineStateHelper() = default;

    virtual boost::signals2::connection RegisterComputerOnlineChangedSlot(
        const ComputerOnlineSignal::slot_type& slot) = 0;
    virtual boost::signals2::connection RegisterContactOnlineChangedSlot(
        const ContactOnlineSignal::slot_type& slot) = 0;
    virtual boost::signals2::connection RegisterContactOnlineStateChangedSlot(
        const ContactStateSignal::slot_type& slot) = 0;
    virtual boost::signals2::connection RegisterServiceCaseOnlineChangedSlot(
        const ServiceCaseOnlineSignal::slot_type& slot) = 0;

    // In ascending id order.
    virtual std::list<PListComputerID> GetComputersByOnlineState(bool online) const = 0;
    virtual std::list<PListContactID> GetContactsByOnlineState(bool online) const = 0;
    virtual std::list<PListServiceCaseID> GetServiceCasesByOnlineState(bool online) const = 0;
};

} // namespace qxpartnerlist

/*
 * Lets GUI code read a contact's derived online state or subscribe to its changes, which arrive as
 * a ContactOnlineStateChangeArgs.
 */
#pragma once

#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "partnerlist/core/ContactOnlineState.h"
#include "partnerlist/core/ContactOnlineStateChangeArgs.h"

namespace qxpartnerlist
{

// The derived online state of one contact, kept current on the GUI side.
class IContactOnlineStateHelper
{
public:
    using StateChangedSignal =
        boost::signals2::signal<void(const ContactOnlineStateChangeArgs&), boost::signals2::optional_last_value<void>,
                                int, std::less<int>, std::function<void(const ContactOnlineStateChangeArgs&)>>;

    virtual ~IContactOnlineStateHelper() = default;

    // Dropping the returned connection does not disconnect the slot; a subscriber that may die
    // first must disconnect it or hold it in a scoped_connection.
    virtual boost::signals2::connection RegisterStateChangedSlot(const StateChangedSignal::slot_type& slot) = 0;
    virtual ContactOnlineState GetState() const = 0;
    virtual bool IsOnline() const = 0;
};

} // namespace qxpartnerlist

#pragma once

#include <cstdint>
#include <map>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "partnerlist/core/IContactOnlineStateHelper.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

class IPListContact;
class IPListContactComputer;

// Derives one contact's online state from its contact computers and keeps
// it current while they come, change and go. Lives on the GUI dispatcher,
// where the list and the contact computers raise their signals; it keeps no
// reference to the list after construction.
class ContactOnlineStateHelper : public IContactOnlineStateHelper
{
public:
    // Without a list the helper stays offline for good and never signals.
    ContactOnlineStateHelper(const boost::shared_ptr<IPartnerList>& list, const PListContactID& contactId);
    ContactOnlineStateHelper(const ContactOnlineStateHelper&) = delete;
    ContactOnlineStateHelper& operator=(const ContactOnlineStateHelper&) = delete;

    boost::signals2::connection RegisterStateChangedSlot(const StateChangedSignal::slot_type& slot) override;
    ContactOnlineState GetState() const override;
    bool IsOnline() const override;

private:
    // Why a recomputation runs: 1 and 0 are the list's own flags of an added
    // contact computer; every recomputation the helper starts itself is 2.
    static constexpr std::uint32_t kOwnReason = 2;

    void OnContactComputerAdded(const PListContactComputerAddedSignalArgs& args);
    void OnContactComputerRemoved(const PListContactComputerRemovedSignalArgs& args);
    void Follow(const boost::shared_ptr<IPListContactComputer>& contactComputer);
    void Recompute(std::uint32_t reason);

    // Members in this order so that the signal and the contact go before
    // the subscriptions and the list connections are cut.
    boost::signals2::scoped_connection m_added;
    boost::signals2::scoped_connection m_removed;
    std::map<PListContactComputerID, boost::signals2::scoped_connection> m_subscriptions;
    std::map<PListContactComputerID, boost::shared_ptr<IPListContactComputer>> m_contactComputers;
    ContactOnlineState m_state = ContactOnlineState::Offline;
    StateChangedSignal m_changed;
    boost::shared_ptr<IPListContact> m_contact;
    // The contact's records are recognised by this id, so that a contact the
    // list did not hold at construction still sees only its own computers.
    PListContactID m_contactId;
};

} // namespace qxpartnerlist

#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/ContactOnlineState.h"

namespace qxpartnerlist
{

class IPListContact;

// A contact's derived online state changed. The flag tells that a contact
// computer arriving with a full load of the list caused it (reason 1).
class ContactOnlineStateChangeArgs
{
public:
    ContactOnlineStateChangeArgs(ContactOnlineState state, boost::shared_ptr<IPListContact> contact, int reason)
        : m_state(state), m_contact(std::move(contact)), m_flag(reason == 1)
    {
    }

    ContactOnlineState GetState() const { return m_state; }
    boost::shared_ptr<IPListContact> GetContact() const { return m_contact; }
    bool GetFlag() const { return m_flag; }

private:
    ContactOnlineState m_state;
    boost::shared_ptr<IPListContact> m_contact;
    bool m_flag;
};

} // namespace qxpartnerlist

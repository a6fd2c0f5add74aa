#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

class IPListContactBackend;

// The contacts of one side of the partner list (backend or GUI), by contact
// id, by account id and by group. Not locked: each side's maps are used only
// on that side's dispatcher.
class IContactMaps
{
public:
    using Contact = boost::shared_ptr<IPListContactBackend>;
    using Contacts = std::vector<Contact>;

    virtual ~IContactMaps() = default;

    virtual Contact GetContact(PListContactID id) const = 0;
    virtual Contacts GetContactsByAccountID(PListAccountID accountId) const = 0;
    virtual Contacts GetContactsByGroupID(PListGroupID groupId) const = 0;
    virtual Contacts GetAllContacts() const = 0;
    // An id that is already filed keeps its first contact.
    virtual void AddContact(const Contact& contact) = 0;
    virtual void AddContacts(const Contacts& contacts) = 0;
    // Re-files the contact under the group it reports now.
    virtual void UpdateContactGroup(const Contact& contact) = 0;
    // Removes whatever contact is filed under the id this one reports; its
    // computers stay in the contact-computer maps.
    virtual void RemoveContact(const Contact& contact) = 0;
    virtual void RemoveContacts(const Contacts& contacts) = 0;
    virtual void RemoveContactByID(PListContactID id) = 0;
    virtual void RemoveContactsByID(const std::vector<PListContactID>& ids) = 0;
    virtual void RemoveContactsOfGroup(PListGroupID groupId) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist

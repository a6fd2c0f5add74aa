#pragma once

#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

class IPListContactComputerBackend;

// The computers of the contacts on one side of the partner list (backend or
// GUI), by (contact, number), by contact, by Marrock ID and by number. They
// have no group of their own: they follow their contact. Not locked.
class IContactComputerMaps
{
public:
    using ContactComputer = boost::shared_ptr<IPListContactComputerBackend>;
    using ContactComputers = std::vector<ContactComputer>;

    virtual ~IContactComputerMaps() = default;

    virtual ContactComputers GetAllContactComputers() const = 0;
    virtual ContactComputer GetContactComputer(const PListContactComputerID& id) const = 0;
    virtual ContactComputers GetContactComputersByMarrockID(const PListMarrockID& marrockId) const = 0;
    virtual ContactComputers GetContactComputersByContactID(PListContactID contactId) const = 0;
    // Whatever contact they belong to.
    virtual ContactComputers GetContactComputersByNumber(std::uint32_t number) const = 0;
    // A (contact, number) that is already filed keeps its first entry.
    virtual void AddContactComputer(const ContactComputer& computer) = 0;
    virtual void AddContactComputers(const ContactComputers& computers) = 0;
    virtual void RemoveContactComputer(const ContactComputer& computer) = 0;
    virtual void RemoveContactComputers(const ContactComputers& computers) = 0;
    virtual void RemoveContactComputerByID(const PListContactComputerID& id) = 0;
    virtual void RemoveContactComputersByID(const std::vector<PListContactComputerID>& ids) = 0;
    virtual void RemoveContactComputersOfContact(PListContactID contactId) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist

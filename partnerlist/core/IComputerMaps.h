#pragma once

#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

class IPListComputerBackend;

// The computers of one side of the partner list (backend or GUI), by computer
// id, by Marrock ID and by group. Not locked: each side's maps are used only
// on that side's dispatcher.
class IComputerMaps
{
public:
    using Computer = boost::shared_ptr<IPListComputerBackend>;
    using Computers = std::vector<Computer>;

    virtual ~IComputerMaps() = default;

    virtual Computer GetComputer(PListComputerID id) const = 0;
    // One machine may stand in several groups, as several computers.
    virtual Computers GetComputersByMarrockID(const PListMarrockID& marrockId) const = 0;
    virtual Computers GetComputersByGroupID(PListGroupID groupId) const = 0;
    virtual Computers GetAllComputers() const = 0;
    virtual std::map<PListComputerID, Computer> GetAllComputersByID() const = 0;
    // An id that is already filed keeps its first computer.
    virtual void AddComputer(const Computer& computer) = 0;
    virtual void AddComputers(const Computers& computers) = 0;
    // Re-files the computer under the group it reports now; run after a move
    // changed the computer's copy that this side reads.
    virtual void UpdateComputerGroup(const Computer& computer) = 0;
    // Removes whatever computer is filed under the id this one reports.
    virtual void RemoveComputer(const Computer& computer) = 0;
    virtual void RemoveComputers(const Computers& computers) = 0;
    virtual void RemoveComputerByID(PListComputerID id) = 0;
    virtual void RemoveComputersByID(const std::vector<PListComputerID>& ids) = 0;
    // Leaves the group's entry in the group maps alone.
    virtual void RemoveComputersOfGroup(PListGroupID groupId) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist

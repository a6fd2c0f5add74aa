#pragma once

#include <cstddef>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

class IPListGroupBackend;

// The groups of one side of the partner list (backend or GUI), by id. Not
// locked: each side's maps are used only on that side's dispatcher.
class IGroupMaps
{
public:
    using Group = boost::shared_ptr<IPListGroupBackend>;
    using Groups = std::vector<Group>;

    virtual ~IGroupMaps() = default;

    // In ascending unsigned order of the group id.
    virtual Groups GetAllGroups() const = 0;
    virtual Group GetGroup(PListGroupID id) const = 0;
    // An id that is already filed keeps its first group.
    virtual void AddGroup(const Group& group) = 0;
    virtual void AddGroups(const Groups& groups) = 0;
    virtual std::size_t RemoveGroupByID(PListGroupID id) = 0;
    // Removes whatever group is filed under the id this group reports.
    virtual std::size_t RemoveGroup(const Group& group) = 0;
    virtual void RemoveGroups(const Groups& groups) = 0;
};

} // namespace Detail
} // namespace qxpartnerlist

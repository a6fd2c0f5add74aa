#pragma once

#include <memory>

#include "partnerlist/core/IComputerMaps.h"
#include "partnerlist/core/IContactComputerMaps.h"
#include "partnerlist/core/IContactMaps.h"
#include "partnerlist/core/IGroupMaps.h"

namespace qxpartnerlist
{
namespace Detail
{

// The four maps of one side of the partner list. The list keeps two: the
// backend set, keyed by the elements' backend copies, and the GUI set, keyed
// by their GUI copies, so that each side finds an element where its own copy
// says it is while a change is still on its way to the other side.
struct PartnerListMaps
{
    std::unique_ptr<IComputerMaps> computers;
    std::unique_ptr<IContactMaps> contacts;
    std::unique_ptr<IContactComputerMaps> contactComputers;
    std::unique_ptr<IGroupMaps> groups;

    // Removes the group with its computers and contacts; the contacts'
    // computers stay. A group the set does not hold takes nothing with it:
    // computers and contacts that name it stay where they are.
    void RemoveGroupFromMaps(PListGroupID groupId);

    // Empty maps over the backend copies.
    static PartnerListMaps CreateBackend();
    // Empty maps over the GUI copies.
    static PartnerListMaps CreateGui();
};

} // namespace Detail
} // namespace qxpartnerlist

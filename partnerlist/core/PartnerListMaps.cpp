/*
 * Fills a set of partner list maps with implementations for either the backend or the GUI copies,
 * and removes a group across the maps of one set. The two sets share no map, so a removal in one
 * leaves the other as it was.
 */
#include "partnerlist/core/PartnerListMaps.h"

#include "partnerlist/core/ComputerMaps.h"
#include "partnerlist/core/ComputerWrapper.h"
#include "partnerlist/core/ContactComputerMaps.h"
#include "partnerlist/core/ContactComputerWrapper.h"
#include "partnerlist/core/ContactMaps.h"
#include "partnerlist/core/ContactWrapper.h"
#include "partnerlist/core/GroupMaps.h"
#include "partnerlist/core/GroupWrapper.h"

namespace qxpartnerlist
{
namespace Detail
{

// The pointers are used unchecked, so the set must come from CreateBackend or CreateGui; a
// default-made one holds null.
void PartnerListMaps::RemoveGroupFromMaps(PListGroupID groupId)
{
    // The group goes first because its removal count decides whether its members are touched.
    if (groups->RemoveGroupByID(groupId) == 0)
        return;
    computers->RemoveComputersOfGroup(groupId);
    contacts->RemoveContactsOfGroup(groupId);
}

PartnerListMaps PartnerListMaps::CreateBackend()
{
    PartnerListMaps maps;
    maps.computers = std::make_unique<ComputerMaps<BackendComputerWrapper>>();
    maps.contacts = std::make_unique<ContactMaps<BackendContactWrapper>>();
    maps.contactComputers = std::make_unique<ContactComputerMaps<BackendContactComputerWrapper>>();
    maps.groups = std::make_unique<GroupMaps<BackendGroupWrapper>>();
    return maps;
}

PartnerListMaps PartnerListMaps::CreateGui()
{
    PartnerListMaps maps;
    maps.computers = std::make_unique<ComputerMaps<GUIComputerWrapper>>();
    maps.contacts = std::make_unique<ContactMaps<GUIContactWrapper>>();
    maps.contactComputers = std::make_unique<ContactComputerMaps<GUIContactComputerWrapper>>();
    maps.groups = std::make_unique<GroupMaps<GUIGroupWrapper>>();
    return maps;
}

} // namespace Detail
} // namespace qxpartnerlist

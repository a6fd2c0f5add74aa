#include "partnerlist/core/PartnerListMaps.h"

#include "partnerlist/core/BackendComputerWrapper.h"
#include "partnerlist/core/BackendContactComputerWrapper.h"
#include "partnerlist/core/BackendContactWrapper.h"
#include "partnerlist/core/BackendGroupWrapper.h"
#include "partnerlist/core/ComputerMaps.h"
#include "partnerlist/core/ContactComputerMaps.h"
#include "partnerlist/core/ContactMaps.h"
#include "partnerlist/core/GUIComputerWrapper.h"
#include "partnerlist/core/GUIContactComputerWrapper.h"
#include "partnerlist/core/GUIContactWrapper.h"
#include "partnerlist/core/GUIGroupWrapper.h"
#include "partnerlist/core/GroupMaps.h"

namespace qxpartnerlist
{
namespace Detail
{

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

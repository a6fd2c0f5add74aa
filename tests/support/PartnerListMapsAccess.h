#pragma once

// Reaches the partner list's two map sets, so that a test can put elements
// where a load would have put them without running one.

#include "partnerlist/list/PartnerList.h"

namespace qxpartnerlist
{
namespace Detail
{

struct PartnerListMapsAccess
{
    static PartnerListMaps& Backend(PartnerList& list) { return list.m_backend; }
    static PartnerListMaps& Gui(PartnerList& list) { return list.m_gui; }
};

} // namespace Detail
} // namespace qxpartnerlist

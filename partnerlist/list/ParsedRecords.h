#pragma once

#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListContactComputerData.h"
#include "partnerlist/core/PListContactData.h"
#include "partnerlist/core/PListGroupData.h"

namespace qxpartnerlist
{
namespace Detail
{

// The element records of a parsed list entry, as the load, the pushes and
// the answers to our own requests build them.
PListGroupData ToGroupData(const qxpartnerlistparser::ParsedGroup& group);
PListComputerData ToComputerData(const qxpartnerlistparser::ParsedBuddy& computer);
PListContactData ToContactData(const qxpartnerlistparser::ParsedBuddy& contact);
PListContactComputerData ToContactComputerData(const qxpartnerlistparser::ParsedContactComputer& computer);

} // namespace Detail
} // namespace qxpartnerlist

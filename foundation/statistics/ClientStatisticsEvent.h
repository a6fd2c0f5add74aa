#pragma once

#include <string>

#include "foundation/statistics/StatisticsEvent.h"

namespace qxclientbase
{

// An event of the client core: namespace "QX" and one of the core's library
// codes.
class ClientStatisticsEvent : public qxhelper::StatisticsEvent
{
public:
    // Throws CException "Unexpected library <l>" for an unknown library code
    // (after the identity was registered).
    ClientStatisticsEvent(const std::string& l, const std::string& g, const std::string& e);
};

} // namespace qxclientbase

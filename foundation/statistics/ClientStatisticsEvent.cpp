/*
 * Builds events under the fixed namespace "QX" and accepts only library codes from a fixed list.
 */
#include "foundation/statistics/ClientStatisticsEvent.h"

#include <algorithm>
#include <array>

#include "foundation/text/CException.h"

namespace qxclientbase
{
namespace
{
const std::array<const char*, 13> kLibraries = {"CB",  "CHAT", "D",  "DT", "GUI",  "GUIB", "GUIH",
                                                "NET", "PL",   "SH", "PLUM", "APP",  "UIM"};
}

ClientStatisticsEvent::ClientStatisticsEvent(const std::string& l, const std::string& g, const std::string& e)
    : qxhelper::StatisticsEvent("QX", l, g, e)
{
    // Compares text, case included, so "net" is refused. The base constructor has already run, so
    // a retired identity throws its own exception first.
    if (std::none_of(kLibraries.begin(), kLibraries.end(), [&](const char* known) { return l == known; }))
        throw qxstd::CException("Unexpected library " + l);
}

} // namespace qxclientbase

/*
 * Turns a registry key into a readable exception message, so "QX", "NET", "a", "b" shows as
 * QX-NET-a-b.
 */
#include "foundation/statistics/StatisticsEventBurnedException.h"

#include <algorithm>

namespace qxhelper
{

StatisticsEventBurnedException::StatisticsEventBurnedException(const std::string& key)
    : qxstd::CException(Dashed(key))
{
}

std::string StatisticsEventBurnedException::Dashed(std::string key)
{
    std::replace(key.begin(), key.end(), '\x1F', '-');
    return key;
}

} // namespace qxhelper

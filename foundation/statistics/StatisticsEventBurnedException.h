#pragma once

#include <string>

#include "foundation/text/CException.h"

namespace qxhelper
{

// A statistics identity that was retired cannot be used again (and a live one
// cannot be retired): the receiving side would count the two as one event.
class StatisticsEventBurnedException : public qxstd::CException
{
public:
    // key: the four codes joined by 0x1F; the message shows them joined by "-".
    explicit StatisticsEventBurnedException(const std::string& key);

private:
    static std::string Dashed(std::string key);
};

} // namespace qxhelper

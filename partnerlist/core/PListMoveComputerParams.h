#pragma once

#include <cstdint>

#include <boost/optional.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// A computer the front end moves to another group; the optional value
// travels as parameter 200 of the move (0 when absent).
class PListMoveComputerParams
{
public:
    PListMoveComputerParams(PListGroupID currentGroupId, PListComputerID computerId, PListGroupID targetGroupId,
                            boost::optional<std::uint32_t> value = boost::none)
        : m_currentGroupId(currentGroupId), m_computerId(computerId), m_targetGroupId(targetGroupId), m_value(value)
    {
    }

    PListGroupID GetCurrentGroupID() const { return m_currentGroupId; }
    PListComputerID GetComputerID() const { return m_computerId; }
    PListGroupID GetTargetGroupID() const { return m_targetGroupId; }
    boost::optional<std::uint32_t> GetValue() const { return m_value; }

private:
    PListGroupID m_currentGroupId;
    PListComputerID m_computerId;
    PListGroupID m_targetGroupId;
    boost::optional<std::uint32_t> m_value;
};

} // namespace qxpartnerlist

#pragma once

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// The computer the front end asks to remove.
class PListRemoveComputerParams
{
public:
    explicit PListRemoveComputerParams(PListComputerID id) : m_id(id) {}
    PListComputerID GetComputerID() const { return m_id; }

private:
    PListComputerID m_id;
};

} // namespace qxpartnerlist

#pragma once

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// The group the front end asks to remove.
class PListRemoveGroupParams
{
public:
    explicit PListRemoveGroupParams(PListGroupID id) : m_id(id) {}
    PListGroupID GetGroupID() const { return m_id; }

private:
    PListGroupID m_id;
};

} // namespace qxpartnerlist

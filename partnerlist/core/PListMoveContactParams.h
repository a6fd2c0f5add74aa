/*
 * Carries the three ids of one contact move, set at construction and read through getters.
 */
#pragma once

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// A contact the front end moves to another group.
class PListMoveContactParams
{
public:
    // Both groups have the same id type, so the compiler does not notice if current and target are
    // swapped.
    PListMoveContactParams(PListGroupID currentGroupId, PListContactID contactId, PListGroupID targetGroupId)
        : m_currentGroupId(currentGroupId), m_contactId(contactId), m_targetGroupId(targetGroupId)
    {
    }

    PListGroupID GetCurrentGroupID() const { return m_currentGroupId; }
    PListContactID GetContactID() const { return m_contactId; }
    PListGroupID GetTargetGroupID() const { return m_targetGroupId; }

private:
    PListGroupID m_currentGroupId;
    PListContactID m_contactId;
    PListGroupID m_targetGroupId;
};

} // namespace qxpartnerlist

#pragma once

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

// The contact the front end asks to remove.
class PListRemoveContactParams
{
public:
    explicit PListRemoveContactParams(PListContactID id) : m_id(id) {}
    PListContactID GetContactID() const { return m_id; }

private:
    PListContactID m_id;
};

} // namespace qxpartnerlist

/*
 * Reports a contact's change of group as one read-only object holding the contact and the group
 * ids on both sides of the move.
 */
#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

class IPListContact;

// A contact moved from one group to another.
class PListContactMovedSignalArgs
{
public:
    // The old group goes first and the new one last; both have the same type, so the compiler does
    // not catch a swap.
    PListContactMovedSignalArgs(PListGroupID oldGroupId, boost::shared_ptr<IPListContact> contact,
                                PListGroupID newGroupId)
        : m_oldGroupId(oldGroupId), m_contact(std::move(contact)), m_newGroupId(newGroupId)
    {
    }

    PListGroupID GetOldGroupID() const { return m_oldGroupId; }
    boost::shared_ptr<IPListContact> GetContact() const { return m_contact; }
    PListGroupID GetNewGroupID() const { return m_newGroupId; }

private:
    PListGroupID m_oldGroupId;
    boost::shared_ptr<IPListContact> m_contact;
    PListGroupID m_newGroupId;
};

} // namespace qxpartnerlist

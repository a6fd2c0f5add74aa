/*
 * Bundles a moved computer with the group ids before and after the move, so that a receiver gets
 * both sides of the change in one read-only object.
 */
#pragma once

#include <utility>

#include <boost/shared_ptr.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

class IPListComputer;

// A computer moved from one group to another.
class PListComputerMovedSignalArgs
{
public:
    // Both ids have the same type, so swapping them still compiles; the old group comes first and
    // the new one last.
    PListComputerMovedSignalArgs(PListGroupID oldGroupId, boost::shared_ptr<IPListComputer> computer,
                                 PListGroupID newGroupId)
        : m_oldGroupId(oldGroupId), m_computer(std::move(computer)), m_newGroupId(newGroupId)
    {
    }

    PListGroupID GetOldGroupID() const { return m_oldGroupId; }
    boost::shared_ptr<IPListComputer> GetComputer() const { return m_computer; }
    PListGroupID GetNewGroupID() const { return m_newGroupId; }

private:
    PListGroupID m_oldGroupId;
    boost::shared_ptr<IPListComputer> m_computer;
    PListGroupID m_newGroupId;
};

} // namespace qxpartnerlist

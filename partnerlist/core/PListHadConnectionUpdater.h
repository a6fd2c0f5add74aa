#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{

class IPartnerList;

namespace Detail
{

// Marks the list's computers of a machine as connected to once a connection
// to that machine was made. Holds the list weakly: the connection front end
// may outlive it.
class PListHadConnectionUpdater
{
public:
    explicit PListHadConnectionUpdater(const boost::weak_ptr<IPartnerList>& partnerList);

    // Starts a change for every computer of the machine that has no
    // connection yet; a failed change is only logged. On the list's GUI side,
    // where its getters belong.
    void UpdateHadConnectionForMarrockId(const PListMarrockID& marrockId) const;

private:
    boost::weak_ptr<IPartnerList> m_partnerList;
};

} // namespace Detail
} // namespace qxpartnerlist

#pragma once

#include <functional>

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListComputerBackend.h"
#include "partnerlist/core/PListComputerMovedSignalArgs.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListElementReasons.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

// Carries a computer into another group: its password and note are kept
// encrypted with the key of its group, so both are re-encrypted for the
// target group, stored in the backend copy on the calling (backend) thread,
// then in the GUI copy on the GUI dispatcher. Sends nothing: the move itself
// is the caller's business. The partner list makes one with make_shared and
// keeps it.
class PListMoveComputerHandler : public boost::enable_shared_from_this<PListMoveComputerHandler>
{
public:
    using Completion = std::function<void(const PListComputerMovedSignalArgs&)>;

    explicit PListMoveComputerHandler(const boost::shared_ptr<Dependency::PListDependency>& dependency);

    // Never fails: a secret that cannot be encrypted for the target group is
    // moved empty and logged. newOwner is the target group's owner when the
    // user's own move changes the owning account; the computer hands it to
    // its managed device. The completion runs on the GUI dispatcher after the
    // GUI copy moved, before the computer's change signal.
    void MoveComputer(const boost::shared_ptr<IPListComputerBackend>& computer, PListGroupID target, MoveReason reason,
                      const boost::optional<unsigned int>& newOwner, const Completion& completion);

    // Both throw CEncryptionError when the target group has no key.
    qxhelper::ByteArrayTuple EncryptPassword(const boost::shared_ptr<IPListComputerBackend>& computer,
                                             PListGroupID target) const;
    qxhelper::ByteArrayTuple EncryptNote(const boost::shared_ptr<IPListComputerBackend>& computer,
                                         PListGroupID target) const;
    void UpdateBackendComputer(const boost::shared_ptr<IPListComputerBackend>& computer,
                               const qxhelper::ByteArrayTuple& password, const qxhelper::ByteArrayTuple& note,
                               PListGroupID target, MoveReason reason,
                               const boost::optional<unsigned int>& newOwner) const;

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
};

} // namespace Detail
} // namespace qxpartnerlist

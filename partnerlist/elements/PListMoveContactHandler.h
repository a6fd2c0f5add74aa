#pragma once

#include <functional>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/IPListContactBackend.h"
#include "partnerlist/core/PListContactMovedSignalArgs.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListIDs.h"

namespace qxpartnerlist
{
namespace Detail
{

// Carries a contact into another group: its note is kept encrypted with the
// key of its group, so it is re-encrypted for the target group, stored in the
// backend copy on the calling (backend) thread, then in the GUI copy on the GUI
// dispatcher. Sends nothing: the move itself is the caller's business. The
// partner list makes one with make_shared and keeps it.
class PListMoveContactHandler : public boost::enable_shared_from_this<PListMoveContactHandler>
{
public:
    using Completion = std::function<void(const PListContactMovedSignalArgs&)>;

    explicit PListMoveContactHandler(const boost::shared_ptr<Dependency::PListDependency>& dependency);

    // Never fails: a note that cannot be encrypted for the target group is
    // moved empty and logged. The completion runs on the GUI dispatcher after
    // the GUI copy moved, before the contact's change signal.
    void MoveContact(const boost::shared_ptr<IPListContactBackend>& contact, PListGroupID target,
                     const Completion& completion);

    // Throws CEncryptionError when the target group has no key.
    qxhelper::ByteArrayTuple EncryptNote(const boost::shared_ptr<IPListContactBackend>& contact,
                                         PListGroupID target) const;
    void UpdateBackendContact(const boost::shared_ptr<IPListContactBackend>& contact, PListGroupID target,
                              const qxhelper::ByteArrayTuple& note) const;

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
};

} // namespace Detail
} // namespace qxpartnerlist

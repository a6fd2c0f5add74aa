#pragma once

#include <memory>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include "partnerlist/core/IBuddiesKeysMoveHandler.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/PListDependency.h"

namespace qxpartnerlist
{
namespace Detail
{

class IPListComputerBackend;
class PartnerListBackendSide;

// The removals and moves the user makes: checked on the backend dispatcher,
// sent to the server, and applied to the list only once the server has
// confirmed them. Every continuation holds this part: a pending change keeps
// it alive. Always owned by a shared pointer.
class PartnerListChanges : public boost::enable_shared_from_this<PartnerListChanges>, private boost::noncopyable
{
public:
    using SuccessCallback = IPartnerList::SuccessCallback;
    using KeysMoveHandlerPtr = std::shared_ptr<IBuddiesKeysMoveHandler>;

    PartnerListChanges(boost::shared_ptr<Dependency::PListDependency> dependency,
                       boost::shared_ptr<PartnerListBackendSide> backend, KeysMoveHandlerPtr buddyKeysMoveHandler);

    void RemoveGroup(const PListRemoveGroupParams& params, const SuccessCallback& callback);
    void RemoveContact(const PListRemoveContactParams& params, const SuccessCallback& callback);
    void RemoveComputer(const PListRemoveComputerParams& params, const SuccessCallback& callback);
    void MoveContact(const PListMoveContactParams& params, const SuccessCallback& callback);
    void MoveComputer(const PListMoveComputerParams& params, const SuccessCallback& callback);

    const boost::shared_ptr<Dependency::PListDependency>& GetDependency() const { return m_dependency; }
    const boost::shared_ptr<PartnerListBackendSide>& GetBackendSide() const { return m_backend; }

private:
    void StartMoveContact(const PListMoveContactParams& params, const SuccessCallback& callback);
    void StartMoveComputer(const PListMoveComputerParams& params, const SuccessCallback& callback);
    void ApplyComputerMove(const boost::shared_ptr<IPListComputerBackend>& computer, PListGroupID current,
                           PListGroupID target, const SuccessCallback& callback);

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<PartnerListBackendSide> m_backend;
    const KeysMoveHandlerPtr m_buddyKeysMoveHandler;
};

} // namespace Detail
} // namespace qxpartnerlist

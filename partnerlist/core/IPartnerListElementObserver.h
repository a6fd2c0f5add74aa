#pragma once

#include <boost/signals2/connection.hpp>

#include "partnerlist/core/IPartnerList.h"

namespace qxpartnerlist
{

// The element events of the partner list, once more, but complete: an
// element that leaves with its group or its contact is reported on its own,
// the elements that exist when the list completes are reported as added,
// and events about groups or elements the observer does not hold are
// dropped. GUI dispatcher only.
class IPartnerListElementObserver
{
public:
    template <typename Args>
    using Slot = IPartnerList::Slot<Args>;
    using Connection = boost::signals2::connection;

    virtual ~IPartnerListElementObserver() = default;

    virtual Connection RegisterGroupAddedSlot(const Slot<PListGroupAddedSignalArgs>& slot) = 0;
    virtual Connection RegisterGroupRemovedSlot(const Slot<PListGroupRemovedSignalArgs>& slot) = 0;
    virtual Connection RegisterComputerAddedSlot(const Slot<PListComputerAddedSignalArgs>& slot) = 0;
    virtual Connection RegisterComputerMovedSlot(const Slot<PListComputerMovedSignalArgs>& slot) = 0;
    virtual Connection RegisterComputerRemovedSlot(const Slot<PListComputerRemovedSignalArgs>& slot) = 0;
    virtual Connection RegisterContactAddedSlot(const Slot<PListContactAddedSignalArgs>& slot) = 0;
    virtual Connection RegisterContactMovedSlot(const Slot<PListContactMovedSignalArgs>& slot) = 0;
    virtual Connection RegisterContactRemovedSlot(const Slot<PListContactRemovedSignalArgs>& slot) = 0;
    virtual Connection RegisterContactComputerAddedSlot(const Slot<PListContactComputerAddedSignalArgs>& slot) = 0;
    virtual Connection RegisterContactComputerRemovedSlot(const Slot<PListContactComputerRemovedSignalArgs>& slot) = 0;
    // The list offers no service cases and no invitations: these connect
    // and are never called.
    virtual Connection RegisterServiceCaseAddedSlot(const Slot<PListServiceCaseAddedSignalArgs>& slot) = 0;
    virtual Connection RegisterServiceCaseMovedSlot(const Slot<PListServiceCaseMovedSignalArgs>& slot) = 0;
    virtual Connection RegisterServiceCaseRemovedSlot(const Slot<PListServiceCaseRemovedSignalArgs>& slot) = 0;
    virtual Connection RegisterContactInvitationAddedSlot(const Slot<PListContactInvitationAddedArgs>& slot) = 0;
    virtual Connection RegisterContactInvitationRemovedSlot(const Slot<PListContactInvitationRemovedArgs>& slot) = 0;
};

} // namespace qxpartnerlist

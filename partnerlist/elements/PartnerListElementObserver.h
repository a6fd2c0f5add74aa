#pragma once

#include <map>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "partnerlist/core/IPartnerListElementObserver.h"

namespace qxpartnerlist
{
namespace Detail
{

// Repeats the element events of the partner list for clients that need
// every element reported on its own: it keeps, per known group, the
// computers and contacts in it and, per contact, its contact computers, so
// that it can report them when their group or contact leaves. Runs where the
// list raises its element signals (the GUI dispatcher); the maps carry no
// lock.
class PartnerListElementObserver : public IPartnerListElementObserver,
                                   public boost::enable_shared_from_this<PartnerListElementObserver>
{
public:
    // Registers at once when the list is complete, else when it completes.
    static boost::shared_ptr<PartnerListElementObserver> Create(const boost::shared_ptr<IPartnerList>& list);
    PartnerListElementObserver(const PartnerListElementObserver&) = delete;
    PartnerListElementObserver& operator=(const PartnerListElementObserver&) = delete;

    // Forgets every element and stops following the list for good; the
    // observer's own clients stay connected and hear nothing more.
    void Dispose();
    bool IsDisposed() const;

    Connection RegisterGroupAddedSlot(const Slot<PListGroupAddedSignalArgs>& slot) override;
    Connection RegisterGroupRemovedSlot(const Slot<PListGroupRemovedSignalArgs>& slot) override;
    Connection RegisterComputerAddedSlot(const Slot<PListComputerAddedSignalArgs>& slot) override;
    Connection RegisterComputerMovedSlot(const Slot<PListComputerMovedSignalArgs>& slot) override;
    Connection RegisterComputerRemovedSlot(const Slot<PListComputerRemovedSignalArgs>& slot) override;
    Connection RegisterContactAddedSlot(const Slot<PListContactAddedSignalArgs>& slot) override;
    Connection RegisterContactMovedSlot(const Slot<PListContactMovedSignalArgs>& slot) override;
    Connection RegisterContactRemovedSlot(const Slot<PListContactRemovedSignalArgs>& slot) override;
    Connection RegisterContactComputerAddedSlot(const Slot<PListContactComputerAddedSignalArgs>& slot) override;
    Connection RegisterContactComputerRemovedSlot(const Slot<PListContactComputerRemovedSignalArgs>& slot) override;
    Connection RegisterServiceCaseAddedSlot(const Slot<PListServiceCaseAddedSignalArgs>& slot) override;
    Connection RegisterServiceCaseMovedSlot(const Slot<PListServiceCaseMovedSignalArgs>& slot) override;
    Connection RegisterServiceCaseRemovedSlot(const Slot<PListServiceCaseRemovedSignalArgs>& slot) override;
    Connection RegisterContactInvitationAddedSlot(const Slot<PListContactInvitationAddedArgs>& slot) override;
    Connection RegisterContactInvitationRemovedSlot(const Slot<PListContactInvitationRemovedArgs>& slot) override;

private:
    template <typename Args>
    using Signal = IPartnerList::Signal<Args>;

    struct GroupElements
    {
        std::map<PListComputerID, boost::shared_ptr<IPListComputer>> computers;
        std::map<PListContactID, boost::shared_ptr<IPListContact>> contacts;
    };

    explicit PartnerListElementObserver(const boost::shared_ptr<IPartnerList>& list);

    void InitPartnerListElementObserver();
    void HandleGroupRegistration(IPartnerList& list);
    void HandleComputerRegistration(IPartnerList& list);
    void HandleContactRegistration(IPartnerList& list);
    void HandleContactComputerRegistration(IPartnerList& list);

    void HandleGroupAdded(const PListGroupAddedSignalArgs& args);
    void HandleGroupRemoved(const PListGroupRemovedSignalArgs& args);
    void HandleComputerAdded(const PListComputerAddedSignalArgs& args);
    void HandleComputerMoved(const PListComputerMovedSignalArgs& args);
    void HandleComputerRemoved(const PListComputerRemovedSignalArgs& args);
    void HandleContactAdded(const PListContactAddedSignalArgs& args);
    void HandleContactMoved(const PListContactMovedSignalArgs& args);
    void HandleContactRemoved(const PListContactRemovedSignalArgs& args);
    void HandleContactComputerAdded(const PListContactComputerAddedSignalArgs& args);
    void HandleContactComputerRemoved(const PListContactComputerRemovedSignalArgs& args);
    void RemoveContactComputersOfContact(const PListContactID& contactId);
    void DisconnectFromList();

    bool m_disposed = false;
    const boost::shared_ptr<IPartnerList> m_list;
    std::map<PListGroupID, GroupElements> m_groups;
    // Kept by the owning contact's id whether or not that contact is known;
    // a contact computer added twice is kept twice.
    std::map<PListContactID, std::vector<boost::shared_ptr<IPListContactComputer>>> m_contactComputers;

    Signal<PListGroupAddedSignalArgs> m_groupAdded;
    Signal<PListGroupRemovedSignalArgs> m_groupRemoved;
    Signal<PListComputerAddedSignalArgs> m_computerAdded;
    Signal<PListComputerMovedSignalArgs> m_computerMoved;
    Signal<PListComputerRemovedSignalArgs> m_computerRemoved;
    Signal<PListContactAddedSignalArgs> m_contactAdded;
    Signal<PListContactMovedSignalArgs> m_contactMoved;
    Signal<PListContactRemovedSignalArgs> m_contactRemoved;
    Signal<PListContactComputerAddedSignalArgs> m_contactComputerAdded;
    Signal<PListContactComputerRemovedSignalArgs> m_contactComputerRemoved;
    Signal<PListServiceCaseAddedSignalArgs> m_serviceCaseAdded;
    Signal<PListServiceCaseMovedSignalArgs> m_serviceCaseMoved;
    Signal<PListServiceCaseRemovedSignalArgs> m_serviceCaseRemoved;
    Signal<PListContactInvitationAddedArgs> m_invitationAdded;
    Signal<PListContactInvitationRemovedArgs> m_invitationRemoved;

    boost::signals2::scoped_connection m_onGroupAdded;
    boost::signals2::scoped_connection m_onGroupRemoved;
    boost::signals2::scoped_connection m_onComputerAdded;
    boost::signals2::scoped_connection m_onComputerMoved;
    boost::signals2::scoped_connection m_onComputerRemoved;
    boost::signals2::scoped_connection m_onContactAdded;
    boost::signals2::scoped_connection m_onContactMoved;
    boost::signals2::scoped_connection m_onContactRemoved;
    boost::signals2::scoped_connection m_onContactComputerAdded;
    boost::signals2::scoped_connection m_onContactComputerRemoved;
    boost::signals2::scoped_connection m_onComplete;
};

} // namespace Detail
} // namespace qxpartnerlist

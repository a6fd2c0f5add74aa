#pragma once

#include <functional>
#include <map>

#include <boost/enable_shared_from_this.hpp>
#include <boost/logic/tribool.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>

#include "partnerlist/core/ContactOnlineStateChangeArgs.h"
#include "partnerlist/core/IOnlineStateHelper.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/PListServiceCaseModifiedSignalArgs.h"

namespace qxpartnerlist
{

class ContactOnlineStateHelper;

namespace Detail
{

// Follows the online state of every computer and contact of the partner
// list and reports the changes by id. It keeps the last state seen per
// element, so a notification that changes nothing is swallowed, and the
// first state of an element is taken silently. One per account session, on
// the GUI dispatcher: the tables carry no lock.
class OnlineStateHelper : public IOnlineStateHelper, public boost::enable_shared_from_this<OnlineStateHelper>
{
public:
    static boost::shared_ptr<OnlineStateHelper> Create(const boost::shared_ptr<IPartnerList>& list);
    ~OnlineStateHelper() override;
    OnlineStateHelper(const OnlineStateHelper&) = delete;
    OnlineStateHelper& operator=(const OnlineStateHelper&) = delete;

    // Starts tracking now when the list is complete, else when it completes
    // (and again at every later completion).
    void InitOnlineStateHelper();
    // Stops following the list and forgets every element. Registered slots
    // stay connected but hear nothing more.
    void Dispose();
    bool IsDisposed() const;

    boost::signals2::connection RegisterComputerOnlineChangedSlot(const ComputerOnlineSignal::slot_type& slot) override;
    boost::signals2::connection RegisterContactOnlineChangedSlot(const ContactOnlineSignal::slot_type& slot) override;
    boost::signals2::connection RegisterContactOnlineStateChangedSlot(
        const ContactStateSignal::slot_type& slot) override;
    boost::signals2::connection RegisterServiceCaseOnlineChangedSlot(
        const ServiceCaseOnlineSignal::slot_type& slot) override;
    std::list<PListComputerID> GetComputersByOnlineState(bool online) const override;
    std::list<PListContactID> GetContactsByOnlineState(bool online) const override;
    std::list<PListServiceCaseID> GetServiceCasesByOnlineState(bool online) const override;

private:
    struct ComputerEntry
    {
        boost::signals2::scoped_connection subscription;
        bool online = false;
    };
    struct ContactEntry
    {
        boost::signals2::scoped_connection subscription;
        boost::shared_ptr<ContactOnlineStateHelper> helper;
        ContactOnlineState state = ContactOnlineState::Offline;
    };
    struct ServiceCaseEntry
    {
        boost::signals2::scoped_connection subscription;
        bool online = false;
    };
    // The contact's id is bound in when the helper is subscribed: a contact
    // the list could not look up leaves the record without a contact.
    using ContactHandler = std::function<void(const PListContactID&, const ContactOnlineStateChangeArgs&)>;
    using ServiceCaseHandler = std::function<void(const PListServiceCaseModifiedSignalArgs&)>;

    explicit OnlineStateHelper(const boost::shared_ptr<IPartnerList>& list);

    void StartTracking();
    void ConnectToPartnerListEvents(IPartnerList& list);
    void AddExistingElements();
    void AddComputers(const IPartnerList::Computers& computers);
    void AddContact(const boost::shared_ptr<IPListContact>& contact);
    void OnComputerChanged(const boost::shared_ptr<IPListComputer>& computer, boost::logic::tribool flag);
    void OnContactStateChanged(const PListContactID& id, const ContactOnlineStateChangeArgs& args);
    void OnServiceCaseChanged(const PListServiceCaseModifiedSignalArgs& args);
    void DropElements();

    std::map<PListComputerID, ComputerEntry> m_computers;
    std::map<PListContactID, ContactEntry> m_contacts;
    std::map<PListServiceCaseID, ServiceCaseEntry> m_serviceCases;
    IPListComputer::ComputerChangedHandler m_computerHandler;
    ContactHandler m_contactHandler;
    ServiceCaseHandler m_serviceCaseHandler;
    boost::signals2::scoped_connection m_contactAdded;
    boost::signals2::scoped_connection m_contactRemoved;
    boost::signals2::scoped_connection m_computerAdded;
    boost::signals2::scoped_connection m_computerRemoved;
    boost::signals2::scoped_connection m_complete;
    ComputerOnlineSignal m_computerOnlineChanged;
    ContactOnlineSignal m_contactOnlineChanged;
    ContactStateSignal m_contactStateChanged;
    ServiceCaseOnlineSignal m_serviceCaseOnlineChanged;
    const boost::shared_ptr<IPartnerList> m_list;
    bool m_disposed = false;
};

} // namespace Detail
} // namespace qxpartnerlist

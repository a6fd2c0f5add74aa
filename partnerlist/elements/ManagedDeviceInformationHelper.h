#pragma once

#include <cstdint>
#include <map>

#include <boost/enable_shared_from_this.hpp>
#include <boost/logic/tribool.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/smart_ptr/owner_less.hpp>

#include "partnerlist/core/IManagedDeviceInformationHelper.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/IPartnerListElementObserver.h"

namespace qxpartnerlist
{
namespace Detail
{

// Publishes which computers of the partner list carry a managed device. It
// waits until every computer's managed-device state is known (2 or 3), then
// announces the whole list once, and after that each device that comes or
// goes. Computers come and go through the element observer; each computer's
// change signal tells of its state. GUI dispatcher only: no lock.
class ManagedDeviceInformationHelper : public IManagedDeviceInformationHelper,
                                       public boost::enable_shared_from_this<ManagedDeviceInformationHelper>
{
public:
    static boost::shared_ptr<ManagedDeviceInformationHelper> Create(
        const boost::shared_ptr<IPartnerList>& list, const boost::shared_ptr<IPartnerListElementObserver>& observer);
    ManagedDeviceInformationHelper(const ManagedDeviceInformationHelper&) = delete;
    ManagedDeviceInformationHelper& operator=(const ManagedDeviceInformationHelper&) = delete;

    boost::signals2::connection RegisterInformationCompleteSlot(const CompleteSignal::slot_type& slot) override;
    boost::signals2::connection RegisterManagedDeviceAddedSlot(const DeviceSignal::slot_type& slot) override;
    boost::signals2::connection RegisterManagedDeviceRemovedSlot(const DeviceSignal::slot_type& slot) override;
    bool IsInformationAvailable() const override;
    Information GetManagedDeviceInformation() const override;

    // Lets go of the observer and every computer; the helper's own clients
    // stay connected and hear nothing more.
    void Dispose();
    bool IsDisposed() const;

private:
    // What the helper knows of one computer.
    struct Content
    {
        boost::signals2::scoped_connection connection;
        boost::shared_ptr<IPListManagedDevice> device;
        // Once the state was 2 or 3; it stays so.
        bool known = false;
        // The state last read, so that a repeated notification is a no-op.
        std::int32_t lastState = 0;
    };
    using Entries = std::map<boost::shared_ptr<IPListComputer>, boost::shared_ptr<Content>,
                             boost::owner_less<boost::shared_ptr<IPListComputer>>>;

    ManagedDeviceInformationHelper(const boost::shared_ptr<IPartnerList>& list,
                                   const boost::shared_ptr<IPartnerListElementObserver>& observer);

    void InitInformationHelper();
    void RegisterForCompleteUpdate();
    void RegisterAllComputers();
    void AddComputer(const boost::shared_ptr<IPListComputer>& computer);
    void NotifyManagedDeviceInit();
    void OnCompleteUpdate();
    void OnComputerAdded(const PListComputerAddedSignalArgs& args);
    void OnComputerRemoved(const PListComputerRemovedSignalArgs& args);
    void OnComputerChanged(const boost::weak_ptr<Content>& weakContent,
                           const boost::shared_ptr<IPListComputer>& computer);
    void TakeDevice(const boost::shared_ptr<IPListComputer>& computer, Content& content);
    void DropDevice(const boost::shared_ptr<IPListComputer>& computer, Content& content);

    Entries m_entries;
    bool m_disposed = false;
    boost::shared_ptr<IPartnerListElementObserver> m_observer;
    const boost::shared_ptr<IPartnerList> m_list;
    boost::signals2::scoped_connection m_computerAdded;
    boost::signals2::scoped_connection m_computerRemoved;
    boost::signals2::scoped_connection m_completeUpdate;
    CompleteSignal m_complete;
    DeviceSignal m_added;
    DeviceSignal m_removed;
    bool m_initialising = true;
    // Entries in the map and, of those, entries whose state is known, both
    // since the last scan of the list: equal means complete.
    std::uint32_t m_entryCount = 0;
    std::uint32_t m_knownCount = 0;
};

} // namespace Detail
} // namespace qxpartnerlist

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>

#include "account/login/exchange/ILoginStatistics.h"
#include "partnerlist/core/IPartnerList.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PartnerListMaps.h"

namespace qxpartnerlist
{
namespace Detail
{

class IPListComputerBackend;
class IPListContactBackend;
class IPListGroupBackend;
class PListComputer;
class PListContact;
class PListContactComputer;

// The list as the GUI side holds it: its maps, the change signals and
// whether the list is complete. Every change reaches it from the backend
// side as a closure posted to the GUI invoker that holds this part and the
// list, so that a change made on the backend side arrives even when the list
// is disposed meanwhile. In each the order is the same: the maps, then the caller's
// completion, then the signal, so that a completion and the observers see
// the maps already changed. Always owned by a shared pointer.
class PartnerListGuiSide : public boost::enable_shared_from_this<PartnerListGuiSide>, private boost::noncopyable
{
public:
    using Done = std::function<void()>;
    using StatisticsPtr = std::shared_ptr<qxguibackend::Account::ILoginStatistics>;
    template <typename Args>
    using Signal = IPartnerList::Signal<Args>;

    PartnerListGuiSide(boost::shared_ptr<Dependency::PListDependency> dependency, StatisticsPtr statistics);

    // The list this part belongs to: each posted change holds it too, so
    // that the list outlives the changes still on their way.
    void SetOwner(const boost::shared_ptr<const void>& owner)
    {
        m_owner = owner;
        m_owned = true;
    }

    // Observers are called in the order in which they registered.
    template <typename Args>
    boost::signals2::connection Connect(const IPartnerList::Slot<Args>& slot)
    {
        return std::get<Signal<Args>>(m_signals).connect(slot, boost::signals2::at_back);
    }
    boost::signals2::connection ConnectComplete(const IPartnerList::CompleteSignal::slot_type& slot);
    bool IsComplete() const { return m_complete; }

    // The GUI invoker's own: read there only.
    const PartnerListMaps& Maps() const { return m_maps; }

    void ForwardAddGroup(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done);
    void ForwardRemoveGroup(PListGroupID groupId, Done done);
    void ForwardAddContact(boost::shared_ptr<PListContact> contact, Done done);
    void ForwardRemoveContact(PListContactID contactId, Done done);
    void ForwardRemoveComputer(PListComputerID computerId, Done done);
    void ForwardRemoveContactComputer(const PListContactComputerID& id);
    // One added signal for the whole batch, also for an empty one.
    void AddComputers(std::vector<boost::shared_ptr<PListComputer>> computers);
    void AddComputer(const boost::shared_ptr<PListComputer>& computer, const Done& done);
    void AddContactComputer(const boost::shared_ptr<PListContactComputer>& computer, std::uint32_t flag);
    // The contact with its computers; added runs before the added signal.
    void AddContactWithComputers(const boost::shared_ptr<PListContact>& contact,
                                 const std::vector<boost::shared_ptr<PListContactComputer>>& computers,
                                 const std::function<void(const boost::shared_ptr<PListContact>&)>& added);
    // A move the move handler made, called where it reports it: the element
    // is re-filed, confirmed runs (when set), the moved signal tells.
    void ComputerMoved(const boost::shared_ptr<IPListComputerBackend>& computer,
                       const PListComputerMovedSignalArgs& moved, const Done& confirmed);
    void ContactMoved(const boost::shared_ptr<IPListContactBackend>& contact, const PListContactMovedSignalArgs& moved,
                      const Done& confirmed);
    // The list is complete once per list: the first load's call signals it,
    // every later one only counts for the login statistics. Their
    // PartnerListDisplayed is what the load calls CompleteSync.
    void RequestPartnerListComplete();

private:
    void Post(std::function<void()> closure) const;
    // As Post, but a bundle without a GUI invoker is logged, not followed;
    // holdOwner false leaves the list to the closure to hold, or not.
    void PostChecked(std::function<void()> closure, bool holdOwner = true) const;
    template <typename Args>
    void Emit(const Args& args)
    {
        std::get<Signal<Args>>(m_signals)(args);
    }

    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const StatisticsPtr m_statistics;
    boost::weak_ptr<const void> m_owner;
    bool m_owned = false;
    PartnerListMaps m_maps;
    std::tuple<Signal<PListGroupAddedSignalArgs>, Signal<PListGroupRemovedSignalArgs>,
               Signal<PListComputerAddedSignalArgs>, Signal<PListComputerMovedSignalArgs>,
               Signal<PListComputerRemovedSignalArgs>, Signal<PListContactAddedSignalArgs>,
               Signal<PListContactRemovedSignalArgs>, Signal<PListContactMovedSignalArgs>,
               Signal<PListContactComputerAddedSignalArgs>, Signal<PListContactComputerRemovedSignalArgs>,
               Signal<PListSynchronizationArgs>>
        m_signals;
    IPartnerList::CompleteSignal m_completeSignal;
    // Set on the GUI side, read on the backend side too.
    std::atomic<bool> m_complete{false};
};

} // namespace Detail
} // namespace qxpartnerlist

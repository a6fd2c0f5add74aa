#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/text/ByteArrayTuple.h"
#include "partnerlist/core/BuddyListParser.h"
#include "partnerlist/core/PListComputerData.h"
#include "partnerlist/core/PListContactComputerData.h"
#include "partnerlist/core/PListContactData.h"
#include "partnerlist/core/PListDependency.h"
#include "partnerlist/core/PListElementReasons.h"
#include "partnerlist/core/PListGroupData.h"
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
class PartnerListGuiSide;
struct PartnerListElementHelpers;

// The list as the backend dispatcher holds it: its maps, whether the list is
// disposed, and every change to its elements, each made here first and then
// handed to the GUI side, whatever brought it about: a loaded list, a push of
// the server or a change of our own that the server confirmed.
class PartnerListBackendSide : private boost::noncopyable
{
public:
    using Done = std::function<void()>;

    PartnerListBackendSide(boost::shared_ptr<Dependency::PListDependency> dependency,
                           boost::shared_ptr<PartnerListGuiSide> gui,
                           boost::shared_ptr<const PartnerListElementHelpers> helpers);

    // The backend dispatcher's own: read there only.
    const PartnerListMaps& Maps() const { return m_maps; }

    // Set on whatever thread the account client disposes the list; read
    // everywhere.
    void SetDisposed() { m_disposed = true; }
    bool IsDisposed() const { return m_disposed; }

    void AddGroupAndForward(const boost::shared_ptr<IPListGroupBackend>& group, const Done& done);
    // Also for a group the backend does not hold: the GUI side then finds
    // nothing, but the completion still runs.
    void RemoveGroupAndForward(PListGroupID groupId, std::uint32_t reason, const Done& done);
    void RemoveComputerAndForward(PListComputerID computerId, std::uint32_t reason, const Done& done);
    void RemoveContactAndForward(PListContactID contactId, const Done& done);
    void RemoveContactComputerAndForward(const PListContactComputerID& id);
    // One computer per record, announced in one batch.
    void AddComputersAndForward(const std::vector<PListComputerData>& records);
    void AddComputerAndForward(const boost::shared_ptr<PListComputer>& computer, const Done& done);
    void AddContactAndForward(const PListContactData& record);
    void AddContactComputerAndForward(const PListContactComputerData& record, std::uint32_t flag);
    void AddAndForwardContactAndContactComputers(
        const PListContactData& contact, const std::vector<PListContactComputerData>& computers,
        const std::function<void(const boost::shared_ptr<PListContact>&)>& added);

    // A move the server made (pushed or found in a reloaded list) when the
    // record names another group than the element's.
    void MoveComputerIfNeeded(const PListComputerData& record);
    void MoveContactIfNeeded(const PListContactData& record);
    // The element's secrets follow it into the target group, both maps
    // re-file it and the moved signal tells the GUI side, after confirmed.
    void MoveComputer(const boost::shared_ptr<IPListComputerBackend>& computer, PListGroupID target, MoveReason reason,
                      const boost::optional<unsigned int>& newOwner, const Done& confirmed);
    void MoveContact(const boost::shared_ptr<IPListContactBackend>& contact, PListGroupID target,
                     const Done& confirmed);

    // True when the list holds the group (its key imported or not). The
    // group takes the record through its RefreshIfChanged, which is what the
    // list's load calls ApplyGroupData.
    bool RefreshGroupAndForward(const PListGroupData& record, const qxhelper::ByteArrayTuple& keyBlob);
    void UpdateOnlineComputers(const std::vector<qxpartnerlistparser::ParsedOnlineState>& records);
    // The group, its computers and its contacts learn that their own
    // operations are over; the maps keep them. An element's Dispose is what
    // the list's removals call its MarkRemoved.
    void MarkGroupRemoved(PListGroupID groupId, std::uint32_t reason);

    void NotifyComputersOfSessionChange();
    void SendChangedGroupExpandedFlags();
    // The managed devices of a group, where the product manages devices.
    void ResyncGroupDevices(PListGroupID groupId);
    void AddManagerToGroupDevices(PListGroupID groupId, PListAccountID accountId);

private:
    const boost::shared_ptr<Dependency::PListDependency> m_dependency;
    const boost::shared_ptr<PartnerListGuiSide> m_gui;
    const boost::shared_ptr<const PartnerListElementHelpers> m_helpers;
    PartnerListMaps m_maps;
    std::atomic<bool> m_disposed{false};
};

} // namespace Detail
} // namespace qxpartnerlist

/*
 * Tracks which computers of the partner list have a managed device, and publishes the set once the
 * state of every tracked computer is known. Create starts at once on a complete list and otherwise
 * waits for the list's completion. Until the two counts, of entries and of known entries, are
 * equal, m_initialising holds back the added and removed signals; then the complete signal carries
 * the whole set and later changes are signalled one by one. Removing a computer can end the wait
 * just as a state report can.
 */
#include "partnerlist/elements/ManagedDeviceInformationHelper.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "foundation/logging/Log.h"
#include "partnerlist/core/IPListComputer.h"
#include "partnerlist/core/PListManagedDeviceState.h"

namespace qxpartnerlist
{
namespace Detail
{

namespace
{
constexpr std::int32_t kManagedState = static_cast<std::int32_t>(PListManagedDeviceState::Managed);
constexpr std::int32_t kNotManagedState = static_cast<std::int32_t>(PListManagedDeviceState::NotManaged);
constexpr std::int32_t kUnknownState = static_cast<std::int32_t>(PListManagedDeviceState::Unknown);
} // namespace

// Registration happens here and not in the constructor because shared_from_this needs an existing
// owner. If the list is complete and its states are known, the complete signal is raised before
// the caller has the helper to connect to, so the caller must also ask IsInformationAvailable.
boost::shared_ptr<ManagedDeviceInformationHelper> ManagedDeviceInformationHelper::Create(
    const boost::shared_ptr<IPartnerList>& list, const boost::shared_ptr<IPartnerListElementObserver>& observer)
{
    boost::shared_ptr<ManagedDeviceInformationHelper> helper(new ManagedDeviceInformationHelper(list, observer));
    if (list->IsPartnerListComplete())
        helper->InitInformationHelper();
    else
        helper->RegisterForCompleteUpdate();
    return helper;
}

ManagedDeviceInformationHelper::ManagedDeviceInformationHelper(
    const boost::shared_ptr<IPartnerList>& list, const boost::shared_ptr<IPartnerListElementObserver>& observer)
    : m_observer(observer), m_list(list)
{
}

boost::signals2::connection ManagedDeviceInformationHelper::RegisterInformationCompleteSlot(
    const CompleteSignal::slot_type& slot)
{
    return m_complete.connect(slot);
}

boost::signals2::connection ManagedDeviceInformationHelper::RegisterManagedDeviceAddedSlot(
    const DeviceSignal::slot_type& slot)
{
    return m_added.connect(slot);
}

boost::signals2::connection ManagedDeviceInformationHelper::RegisterManagedDeviceRemovedSlot(
    const DeviceSignal::slot_type& slot)
{
    return m_removed.connect(slot);
}

bool ManagedDeviceInformationHelper::IsInformationAvailable() const { return !m_initialising; }

ManagedDeviceInformationHelper::Information ManagedDeviceInformationHelper::GetManagedDeviceInformation() const
{
    Information information;
    if (m_initialising)
        return information;
    // A computer can be known and have no device; such entries count towards completion but are
    // left out of the result.
    for (const auto& entry : m_entries)
        if (entry.second->known && entry.second->device)
            information.emplace_back(entry.first, entry.second->device);
    return information;
}

void ManagedDeviceInformationHelper::Dispose()
{
    m_disposed = true;
    // Makes IsInformationAvailable false and the information empty from now on, and silences the
    // added and removed signals.
    m_initialising = true;
    m_computerRemoved.disconnect();
    m_computerAdded.disconnect();
    // Frees the contents, so a change handler that still runs finds its weak pointer empty.
    m_entries.clear();
    m_observer.reset();
    m_completeUpdate.disconnect();
}

bool ManagedDeviceInformationHelper::IsDisposed() const { return m_disposed; }

void ManagedDeviceInformationHelper::RegisterForCompleteUpdate()
{
    // Weak: the list may complete again after the owner let this helper go
    // but before the connection is cut.
    const boost::weak_ptr<ManagedDeviceInformationHelper> weak = shared_from_this();
    m_completeUpdate = m_list->RegisterPartnerListCompleteSlot(
        [weak]
        {
            if (const auto helper = weak.lock())
                helper->OnCompleteUpdate();
        });
}

void ManagedDeviceInformationHelper::OnCompleteUpdate()
{
    if (m_disposed)
        return;
    // Entries left in place would make AddComputer skip their computers while the counts restart
    // at 0, and the two counts would meet too early.
    m_entries.clear();
    InitInformationHelper();
}

void ManagedDeviceInformationHelper::InitInformationHelper()
{
    m_initialising = true;
    // The connections are this helper's and are cut before it goes.
    m_computerAdded =
        m_observer->RegisterComputerAddedSlot([this](const PListComputerAddedSignalArgs& a) { OnComputerAdded(a); });
    m_computerRemoved = m_observer->RegisterComputerRemovedSlot([this](const PListComputerRemovedSignalArgs& a)
                                                                { OnComputerRemoved(a); });
    RegisterAllComputers();
}

void ManagedDeviceInformationHelper::RegisterAllComputers()
{
    const auto computers = m_list->GetAllComputers();
    m_entryCount = 0;
    m_knownCount = 0;
    for (const auto& computer : computers)
        AddComputer(computer);
    // Called only after the loop: after a first known computer the counts would already be 1 and 1
    // with others still unread. An empty list gives 0 and 0 and completes at once.
    NotifyManagedDeviceInit();
}

void ManagedDeviceInformationHelper::AddComputer(const boost::shared_ptr<IPListComputer>& computer)
{
    if (!computer || m_entries.count(computer) != 0)
        return;
    const std::int32_t state = computer->GetManagedDeviceState();
    ++m_entryCount;
    const auto content = boost::make_shared<Content>();
    content->lastState = state;
    if (IsManagedDeviceStateKnown(state))
    {
        content->known = true;
        content->device = computer->GetManagedDevice();
        ++m_knownCount;
    }
    m_entries.emplace(computer, content);
    // A strong pointer in the slot would keep the content alive while the slot stays connected,
    // and a removed computer's changes would still be handled.
    const boost::weak_ptr<Content> weakContent = content;
    content->connection = computer->RegisterComputerChangedSlot(
        [this, weakContent](const boost::shared_ptr<IPListComputer>& changed, boost::logic::tribool)
        { OnComputerChanged(weakContent, changed); });
}

void ManagedDeviceInformationHelper::OnComputerAdded(const PListComputerAddedSignalArgs& args)
{
    // A slot of m_added may dispose this helper, so the flag is read again for each computer.
    for (const auto& computer : args.GetComputers())
    {
        if (m_disposed || !computer)
            return;
        AddComputer(computer);
        if (!m_initialising && computer->GetManagedDeviceState() == kManagedState)
            m_added(ManagedDeviceInformation(computer, computer->GetManagedDevice()));
    }
    NotifyManagedDeviceInit();
}

void ManagedDeviceInformationHelper::OnComputerRemoved(const PListComputerRemovedSignalArgs& args)
{
    const auto computer = args.GetComputer();
    const auto found = computer ? m_entries.find(computer) : m_entries.end();
    if (found != m_entries.end())
    {
        // Held past the erase, because the counts and the removed signal below still need it.
        const boost::shared_ptr<Content> content = found->second;
        m_entries.erase(found);
        if (content)
        {
            // Only the counts of what leaves: lowering the known count for
            // an entry that never was known would let the two counts meet
            // while another entry is still unknown.
            if (m_entryCount > 0)
                --m_entryCount;
            if (content->known && m_knownCount > 0)
                --m_knownCount;
            if (!m_initialising && content->known && content->device)
                m_removed(ManagedDeviceInformation(computer, content->device));
        }
    }
    // With three entries of which two are known, removing the unknown one brings the counts to 2
    // and 2 and completes the information.
    NotifyManagedDeviceInit();
}

void ManagedDeviceInformationHelper::OnComputerChanged(const boost::weak_ptr<Content>& weakContent,
                                                       const boost::shared_ptr<IPListComputer>& computer)
{
    const auto content = weakContent.lock();
    if (!content || !computer || m_disposed)
        return;
    const std::int32_t state = computer->GetManagedDeviceState();
    // A computer entry may replace its device and stay in state 3: the
    // device itself is compared as well, or the old one stays published.
    const bool replaced = state == kManagedState && computer->GetManagedDevice() != content->device;
    if (state == content->lastState && !replaced)
        return;
    content->lastState = state;
    if (IsManagedDeviceStateKnown(state))
    {
        // An entry is counted as known once, however often it changes between known and unknown.
        // Counted twice, it could push the known count past the entry count, and the equality test
        // would fail.
        if (!content->known)
        {
            content->known = true;
            ++m_knownCount;
        }
        if (state == kManagedState)
            TakeDevice(computer, *content);
        else
            DropDevice(computer, *content);
        // Comes after the device is stored, so that the complete signal already includes it.
        NotifyManagedDeviceInit();
    }
    else if (state == kUnknownState)
    {
        // Known stays known: the counts are not touched.
        DropDevice(computer, *content);
    }
}

void ManagedDeviceInformationHelper::TakeDevice(const boost::shared_ptr<IPListComputer>& computer, Content& content)
{
    auto device = computer->GetManagedDevice();
    if (device == content.device)
        return;
    // A replaced device is reported as removed before the new one is reported as added. If the new
    // device is null, only the removal remains.
    DropDevice(computer, content);
    if (!device)
        return;
    content.device = device;
    if (!m_initialising)
        m_added(ManagedDeviceInformation(computer, device));
}

void ManagedDeviceInformationHelper::DropDevice(const boost::shared_ptr<IPListComputer>& computer, Content& content)
{
    if (!content.device)
        return;
    // Taken out of the entry before the signal, so a slot that asks for the information no longer
    // finds the device there.
    const auto device = std::move(content.device);
    content.device.reset();
    if (!m_initialising)
        m_removed(ManagedDeviceInformation(computer, device));
}

void ManagedDeviceInformationHelper::NotifyManagedDeviceInit()
{
    if (!m_initialising || m_knownCount != m_entryCount || m_disposed)
        return;
    // Must be cleared before the signal, as GetManagedDeviceInformation returns an empty set while
    // it is true. It also keeps the complete signal from being raised again until the next
    // initialisation.
    m_initialising = false;
    if (qxhelper::GetLogLevel() <= 100)
        qxhelper::LogMessage(L"ManagedDeviceInformationHelper::NotifyManagedDeviceInit(): All ManagedDevice "
                             L"information received.",
                             100);
    m_complete(GetManagedDeviceInformation());
}

} // namespace Detail
} // namespace qxpartnerlist

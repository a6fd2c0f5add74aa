#include "account/login/device/LocalDevice.h"

#include <map>
#include <utility>
#include <vector>

#include "ipc/link/ConfigurationHub.h"
#include "ipc/service/IKeepAliveLink.h"
#include "ipc/service/InterProcessShared.h"
#include "settings/core/ISettings.h"
#include "settings/core/SettingsWire.h"
#include "settings/schemas/SupportedFeatures.h"
#include "foundation/locks/MutexLock.h"

namespace qxguibackend
{
namespace Detail
{

namespace
{
const wchar_t* const DeviceIdKey = L"ClientIdOfSession";
} // namespace

std::shared_ptr<LocalDevice> LocalDevice::Create(std::shared_ptr<qxhelper::ISettings> settings,
                                                 std::shared_ptr<qxshared::IKeepAliveLink> link, SlotMaker slotMaker)
{
    std::shared_ptr<LocalDevice> device(new LocalDevice(std::move(settings), std::move(link), std::move(slotMaker)));
    device->Init();
    return device;
}

LocalDevice::LocalDevice(std::shared_ptr<qxhelper::ISettings> settings, std::shared_ptr<qxshared::IKeepAliveLink> link,
                         SlotMaker slotMaker)
    : m_settings(std::move(settings)), m_link(std::move(link)), m_slotMaker(std::move(slotMaker))
{
}

LocalDevice::~LocalDevice() = default;

void LocalDevice::Init()
{
    if (!m_settings)
        return;
    const std::weak_ptr<LocalDevice> weak = shared_from_this();
    // The id's change signal is connected first: an id that arrives while the
    // keep-alive observer starts up is then seen by one of the two.
    m_deviceIdConnection = m_settings->ConnectIntChanged(
        DeviceIdKey,
        [weak](const std::wstring&, std::int32_t previous)
        {
            if (const auto self = weak.lock())
                self->OnDeviceIdChanged(previous);
        },
        false);
    m_keepAlive = qxshared::KeepAliveConnectionObserver::Create(m_settings);
    m_keepAlive->SetConnectedHandler(
        [weak]
        {
            if (const auto self = weak.lock())
                self->OnLinkUp();
        },
        true);
    m_keepAlive->SetDisconnectedHandler(
        [weak]
        {
            if (const auto self = weak.lock())
                self->OnLinkLost();
        });
}

std::uint32_t LocalDevice::ReadDeviceId() const
{
    return m_settings ? static_cast<std::uint32_t>(m_settings->GetInt(DeviceIdKey)) : 0;
}

void LocalDevice::OnLinkUp()
{
    m_connected = true;
    std::uint32_t id = ReadDeviceId();
    m_deviceId = id;
    // A change handled between the read and the store was overwritten here;
    // reading again restores it (later changes find the stored value).
    const std::uint32_t again = ReadDeviceId();
    if (again != id)
        m_deviceId.compare_exchange_strong(id, again);
    if (m_deviceId != 0)
        m_changed();
}

void LocalDevice::OnLinkLost()
{
    m_connected = false;
    m_deviceId = 0;
    m_changed();
}

void LocalDevice::OnDeviceIdChanged(std::int32_t previous)
{
    const std::uint32_t current = ReadDeviceId();
    // The cache follows the setting only from the value it held: a link-lost
    // reset to 0 in between is not undone by a late change signal.
    std::uint32_t expected = static_cast<std::uint32_t>(previous);
    if (!m_deviceId.compare_exchange_strong(expected, current))
        return;
    // Only a change between "no id" and "an id" changes the keep-alive flag;
    // the senders read the new id when they next send.
    if (m_connected && (expected == 0) != (current == 0))
        m_changed();
}

boost::signals2::connection LocalDevice::ConnectChanged(ChangedHandler handler)
{
    return m_changed.connect(std::move(handler));
}

bool LocalDevice::GetKeepAliveFlag() const { return m_deviceId != 0 && m_connected; }

std::uint32_t LocalDevice::GetDeviceId() const { return m_deviceId; }

std::uint32_t LocalDevice::GetCapabilityFlags() const
{
    return m_settings ? qxversion::GetSupportedFeatures1(*m_settings) : 0;
}

std::uint32_t LocalDevice::GetExtendedCapabilityFlags() const
{
    if (!m_settings)
        return 0;
    const bool routerFlag = m_link && (m_link->GetRouterFlags() & 0xFF) != 0;
    return qxversion::GetSupportedFeatures2(*m_settings, routerFlag);
}

void LocalDevice::SendFlagNotification17()
{
    if (m_link)
        m_link->SendFlagNotification(qxhelper::SettingsWire::FlagLogin, true);
}

void LocalDevice::SetAccount(std::uint32_t accountId, std::uint32_t companyId)
{
    const auto hub = m_link ? m_link->GetConfigurationHub() : nullptr;
    if (!hub)
        return;
    std::map<std::uint32_t, qxconfiguration::DecisionDataValue> values;
    values.emplace(qxconfiguration::DecisionDataKey_AccountID, qxconfiguration::DecisionDataValue::Number(accountId));
    values.emplace(qxconfiguration::DecisionDataKey_CompanyID, qxconfiguration::DecisionDataValue::Number(companyId));
    hub->SetDecisionDataValue(values);
}

void LocalDevice::ResetAccount()
{
    const auto hub = m_link ? m_link->GetConfigurationHub() : nullptr;
    if (!hub)
        return;
    hub->ClearDecisionDataValue(
        {qxconfiguration::DecisionDataKey_AccountID, qxconfiguration::DecisionDataKey_CompanyID});
}

std::shared_ptr<IAccountSlot> LocalDevice::CreateAccountSlot()
{
    qxhelper::MutexLock guard(m_slotLock);
    if (!m_slot.expired() || !GetKeepAliveFlag() || !m_slotMaker)
        return {};
    auto slot = m_slotMaker(shared_from_this());
    m_slot = slot;
    return slot;
}

} // namespace Detail
} // namespace qxguibackend

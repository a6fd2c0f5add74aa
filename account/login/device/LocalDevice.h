#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "account/login/ILocalDevice.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{
class ISettings;
}

namespace qxshared
{
class IKeepAliveLink;
class KeepAliveConnectionObserver;
} // namespace qxshared

namespace qxguibackend
{
namespace Detail
{

// The local device over the process's settings and the keep-alive view of its
// IPC object. The link is
// up while the keep-alive observer says so ("Is_Logged_In" and a positive
// "ClientIdOfSession"); the device id is cached from "ClientIdOfSession".
// Always owned by a shared pointer; its handlers hold it weakly.
class LocalDevice : public ILocalDevice, public std::enable_shared_from_this<LocalDevice>
{
public:
    using SlotMaker = std::function<std::shared_ptr<IAccountSlot>(const std::shared_ptr<ILocalDevice>& device)>;

    // The device with the account slot of the login.
    static std::shared_ptr<LocalDevice> Create(std::shared_ptr<qxhelper::ISettings> settings,
                                               std::shared_ptr<qxshared::IKeepAliveLink> link);
    // The device with slots from the given maker.
    static std::shared_ptr<LocalDevice> Create(std::shared_ptr<qxhelper::ISettings> settings,
                                               std::shared_ptr<qxshared::IKeepAliveLink> link, SlotMaker slotMaker);

    ~LocalDevice() override;
    LocalDevice(const LocalDevice&) = delete;
    LocalDevice& operator=(const LocalDevice&) = delete;

    boost::signals2::connection ConnectChanged(ChangedHandler handler) override;
    bool GetKeepAliveFlag() const override;
    std::uint32_t GetDeviceId() const override;
    std::uint32_t GetCapabilityFlags() const override;
    std::uint32_t GetExtendedCapabilityFlags() const override;
    void SendFlagNotification17() override;
    void SetAccount(std::uint32_t accountId, std::uint32_t companyId) override;
    void ResetAccount() override;
    std::shared_ptr<IAccountSlot> CreateAccountSlot() override;

private:
    LocalDevice(std::shared_ptr<qxhelper::ISettings> settings, std::shared_ptr<qxshared::IKeepAliveLink> link,
                SlotMaker slotMaker);
    void Init();
    void OnLinkUp();
    void OnLinkLost();
    // The settings' change signal passes the value from before the change.
    void OnDeviceIdChanged(std::int32_t previous);
    std::uint32_t ReadDeviceId() const;

    const std::shared_ptr<qxhelper::ISettings> m_settings;
    const std::shared_ptr<qxshared::IKeepAliveLink> m_link;
    const SlotMaker m_slotMaker;
    boost::signals2::signal<void()> m_changed;
    std::shared_ptr<qxshared::KeepAliveConnectionObserver> m_keepAlive;
    boost::signals2::scoped_connection m_deviceIdConnection;
    std::atomic<std::uint32_t> m_deviceId{0};
    // Guards m_slot, so that two logins racing for the slot get one between them.
    qxhelper::Mutex m_slotLock;
    std::weak_ptr<IAccountSlot> m_slot QX_GUARDED_BY(m_slotLock);
    std::atomic<bool> m_connected{false};
};

} // namespace Detail
} // namespace qxguibackend

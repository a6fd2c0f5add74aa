#pragma once

// What the router tests share: a device-management channel that keeps the
// packet callbacks registered with it and delivers packets to them, packets
// with an observable acknowledgement, and receivers that record their calls.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/commands/CommandCallbacks.h"
#include "ipc/controlcenter/ControlCenterImplementationInterface.h"
#include "ipc/securenetwork/NetworkCallbackHandle.h"
#include "partnerlist/core/IPListComputerCommandReceiver.h"
#include "partnerlist/core/IPListManagedDeviceCommandReceiver.h"

namespace qxroutertest
{

using qxclientbase::DeviceManagement::CallbackData;

// Keeps each packet callback in a signal of its own; dropping the handle
// disconnects it, as the real channel's handle does.
class FakePacketChannel : public qxclientbase::DeviceManagement::ControlCenterImplementationInterface
{
public:
    struct Registration
    {
        std::uint32_t commandClass;
        std::uint8_t commandType;
        std::shared_ptr<boost::signals2::signal<void(const CallbackData&)>> signal;
    };

    std::vector<Registration> registrations;
    // The service could not be told: the handles come back empty.
    bool refuse = false;

    std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> RegisterPacketCallback(
        std::uint32_t commandClass, std::uint8_t commandType, const PacketHandler& handler) override
    {
        auto signal = std::make_shared<boost::signals2::signal<void(const CallbackData&)>>();
        const auto connection = signal->connect(handler);
        registrations.push_back({commandClass, commandType, signal});
        if (refuse)
            return nullptr;
        return std::make_shared<Handle>(connection);
    }

    // Hands the packet to every connected callback of the type; answers how
    // many there were.
    std::size_t Deliver(std::uint8_t type, const CallbackData& data)
    {
        std::size_t delivered = 0;
        for (const auto& registration : registrations)
            if (registration.commandType == type && !registration.signal->empty())
            {
                (*registration.signal)(data);
                ++delivered;
            }
        return delivered;
    }

    std::vector<std::uint8_t> RegisteredTypes() const
    {
        std::vector<std::uint8_t> types;
        for (const auto& registration : registrations)
            types.push_back(registration.commandType);
        return types;
    }

    // --- not used by the routers ----------------------------------------
    std::shared_ptr<void> QueryServiceSide() override { return nullptr; }
    void SendToProvider(std::uint32_t, const qxhelper::BCommand&, SendResultCallback,
                        const std::shared_ptr<AccountInfo>&) override
    {
    }
    void SendToDevice(std::uint32_t, const qxhelper::BCommand&, SendResultCallback, std::uint32_t,
                      const std::shared_ptr<AccountInfo>&) override
    {
    }
    void SendToOnlineQuorix(std::uint32_t, const qxhelper::BCommand&, const std::shared_ptr<AccountInfo>&,
                            AccountInfoCallback, SendResultCallback) override
    {
    }
    void SendCommandWithValues(std::uint32_t, std::uint32_t, std::uint32_t, const boost::uuids::uuid&,
                               const qxhelper::BCommand&, SendResultCallback) override
    {
    }
    void AssignLocalManagedDevice(std::uint32_t, std::uint32_t, std::uint32_t,
                                  const boost::shared_ptr<qxencrypt::CryptoKeyRSA>&, FlagCallback) override
    {
    }
    void SendValuePair(std::uint32_t, std::uint32_t) override {}
    void DeleteAllManagers(FlagCallback) override {}
    void Reserved() override {}
    void RequestFlagForByte(std::uint8_t, FlagCallback) override {}
    void RequestNumberForId(const boost::uuids::uuid&, NumberCallback) override {}
    void GetKey(const boost::uuids::uuid&, KeyCallback) override {}
    void RequestFlag(FlagCallback) override {}
    void SendSwappedValuePair(std::uint32_t, std::uint32_t) override {}
    boost::signals2::connection ConnectCommandHandler(std::uint8_t, std::uint8_t, const PacketHandler&) override
    {
        return {};
    }

private:
    class Handle : public qxinterprocessbase::NetworkCallbackHandleBaseInterface
    {
    public:
        using NetworkCallbackHandleBaseInterface::NetworkCallbackHandleBaseInterface;
        ~Handle() override { Release(); }
    };
};

// What became of a packet's acknowledgement.
struct AckRecord
{
    int calls = 0;
    std::int32_t result = 0;
};

// A packet of class 14 (or the class given) with 4-byte parameters, addressed
// to the account and session given; with an acknowledgement when `ack` is set.
inline CallbackData MakePacket(std::uint8_t type, const std::map<std::uint8_t, std::uint32_t>& values,
                               std::uint32_t accountId, std::uint32_t sessionId,
                               const std::shared_ptr<AckRecord>& ack = nullptr, std::uint8_t commandClass = 14)
{
    CallbackData data;
    data.command = boost::make_shared<qxhelper::BCommand>(type, commandClass, nullptr);
    for (const auto& value : values)
        data.command->AddParamValue(value.first, value.second);
    data.accountId = accountId;
    data.sessionId = sessionId;
    if (ack)
        data.ack = qxhelper::CRCmdAck::Create(
            [ack](const boost::shared_ptr<qxhelper::CRCmdAck::TContent>& content)
            {
                ++ack->calls;
                ack->result = content ? content->result : -1;
            });
    return data;
}

inline boost::uuids::uuid ManagementId(std::uint8_t fill)
{
    boost::uuids::uuid id;
    for (auto& byte : id.data)
        byte = fill;
    return id;
}

// Records the calls of the routers; the routers call on one thread at a
// time, the lock is for the test thread reading over the link.
class RecordingDeviceReceiver : public qxpartnerlist::Detail::IPListManagedDeviceCommandReceiver
{
public:
    void OnRightsUpdate(std::int32_t value) override { Add("rights", value); }
    void OnOptionsChanged(std::int32_t value) override { Add("options", value); }
    void OnMoveRestrictionsChanged(std::int32_t value) override { Add("move", value); }

    std::vector<std::pair<std::string, std::int32_t>> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void Add(const char* what, std::int32_t value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.emplace_back(what, value);
    }

    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::int32_t>> m_calls;
};

class RecordingComputerReceiver : public qxpartnerlist::Detail::IPListComputerCommandReceiver
{
public:
    struct Call
    {
        std::string what;
        boost::uuids::uuid managementId;
        unsigned int rights;
        unsigned int marrockId;
    };

    void OnManagerAdded(const boost::uuids::uuid& managementId, unsigned int rights, unsigned int marrockId) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({"added", managementId, rights, marrockId});
    }
    void OnManagerRemoved(const boost::uuids::uuid& managementId) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({"removed", managementId, 0, 0});
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

} // namespace qxroutertest

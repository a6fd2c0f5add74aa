/*
 * Abstract boundary between code that asks for device management and the object that carries it
 * out. Requests return before their outcome is known through the return value, so results come
 * back through the callback passed with the call. Incoming packets take the other direction: a
 * caller hands over a slot for a command class and type, and the returned connection or handle
 * controls how long it stays attached. The interface holds no state of its own.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include "crypto/CryptoKeyRSA.h"
#include "foundation/commands/BCommand.h"
#include "ipc/controlcenter/AccountInfo.h"
#include "ipc/controlcenter/CallbackData.h"
#include "ipc/controlcenter/IPCCallbackMap.h"

namespace qxinterprocessbase
{
// A declaration is enough here because the type is only named inside a shared_ptr return type;
// code that calls Release needs the full definition.
class NetworkCallbackHandleBaseInterface;
}

namespace qxclientbase
{
namespace DeviceManagement
{

// What the partner list and the wizard ask of device management. The tool's
// only implementation carries every operation to the device service.
class ControlCenterImplementationInterface
{
public:
    using AccountInfo = qxclientbase::DeviceManagement::AccountInfo;
    using CallbackData = qxclientbase::DeviceManagement::CallbackData;
    using SendResultCallback = qxclientbase::DeviceManagement::SendResultCallback;
    using FlagCallback = boost::function<void(bool)>;
    using NumberCallback = boost::function<void(std::uint32_t)>;
    using KeyCallback = boost::function<void(const boost::shared_ptr<qxencrypt::CryptoKeyRSA>&)>;
    using AccountInfoCallback = boost::function<void(const std::shared_ptr<AccountInfo>&, bool)>;
    // A handler of forwarded packets; it may track its owners, and is not
    // called once one of them is gone.
    using PacketHandler = boost::signals2::signal<void(const CallbackData&)>::slot_type;

    virtual ~ControlCenterImplementationInterface() = default;

    // The void pointer hides the object's type but still shares ownership, and the last release
    // runs the deleter captured when the pointer was first made.
    virtual std::shared_ptr<void> QueryServiceSide() = 0;
    // Be ready for the callback to run before this call returns: the IPC implementation fails it
    // at once when a send cannot go, so hold no lock that the callback also takes.
    virtual void SendToProvider(std::uint32_t providerId, const qxhelper::BCommand& command,
                                SendResultCallback callback, const std::shared_ptr<AccountInfo>& accountInfo) = 0;
    virtual void SendToDevice(std::uint32_t destination, const qxhelper::BCommand& command,
                              SendResultCallback callback, std::uint32_t option,
                              const std::shared_ptr<AccountInfo>& accountInfo) = 0;
    // The two callbacks are kept in separate tables by the IPC implementation, so do not rely on
    // one arriving before the other.
    virtual void SendToOnlineQuorix(std::uint32_t destination, const qxhelper::BCommand& command,
                                    const std::shared_ptr<AccountInfo>& accountInfo,
                                    AccountInfoCallback accountCallback, SendResultCallback callback) = 0;
    virtual void SendCommandWithValues(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                       const boost::uuids::uuid& value, const qxhelper::BCommand& command,
                                       SendResultCallback callback) = 0;
    // groupId: the computer id of this device's entry.
    virtual void AssignLocalManagedDevice(std::uint32_t first, std::uint32_t second, std::uint32_t groupId,
                                          const boost::shared_ptr<qxencrypt::CryptoKeyRSA>& key,
                                          FlagCallback callback) = 0;
    // There is no callback or return value, so a caller cannot learn whether the pair arrived.
    virtual void SendValuePair(std::uint32_t a, std::uint32_t b) = 0;
    virtual void DeleteAllManagers(FlagCallback callback) = 0;
    virtual void Reserved() = 0;
    virtual void RequestFlagForByte(std::uint8_t value, FlagCallback callback) = 0;
    virtual void RequestNumberForId(const boost::uuids::uuid& value, NumberCallback callback) = 0;
    virtual void GetKey(const boost::uuids::uuid& keyId, KeyCallback callback) = 0;
    virtual void RequestFlag(FlagCallback callback) = 0;
    virtual void SendSwappedValuePair(std::uint32_t a, std::uint32_t b) = 0;
    // Destroying the returned connection leaves the handler attached; call disconnect, or hold it
    // in a scoped_connection.
    virtual boost::signals2::connection ConnectCommandHandler(std::uint8_t commandClass, std::uint8_t commandType,
                                                              const PacketHandler& handler) = 0;
    // Keep the returned handle for as long as packets are wanted, unlike the connection above. The
    // class is passed as 32 bits, but the IPC handle stores one byte, so it must stay within 0 to
    // 255; 256 would not fit.
    virtual std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface>
    RegisterPacketCallback(std::uint32_t commandClass, std::uint8_t commandType, const PacketHandler& handler) = 0;
};

} // namespace DeviceManagement
} // namespace qxclientbase

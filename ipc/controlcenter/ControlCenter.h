/*
 * Forwards calls from the rest of the tool to the control-center implementation through a weak
 * pointer, so that callers never own it. Operations of the general interface go through
 * WithLocked; those that only the IPC implementation has go through WithImplementation, which also
 * checks the object's real type. A call that finds no object ends silently, and a callback handed
 * to it is destroyed without being run.
 */
#pragma once

#include <memory>

#include "ipc/controlcenter/ControlCenterIPCImplementation.h"

namespace qxclientbase
{
namespace DeviceManagement
{
// How the other parts of the tool reach the installed implementation: each
// function locks the weak pointer and does nothing once it is gone.
namespace ControlCenter
{
using Weak = std::weak_ptr<ControlCenterImplementationInterface>;
using Implementation = qxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;

// The locked pointer lives until the operation returns, so the object cannot disappear in the
// middle of a call. The operation runs before this function returns, which is why the lambdas
// below may capture their arguments by reference and move callbacks out of them.
template <typename Operation>
void WithLocked(const Weak& weak, Operation&& operation)
{
    if (const auto locked = weak.lock())
        operation(*locked);
}

inline void SendToProvider(const Weak& weak, std::uint32_t providerId, const qxhelper::BCommand& command,
                           ControlCenterImplementationInterface::SendResultCallback callback,
                           const std::shared_ptr<AccountInfo>& accountInfo)
{
    WithLocked(weak, [&](ControlCenterImplementationInterface& i) {
        i.SendToProvider(providerId, command, std::move(callback), accountInfo);
    });
}

inline void SendToDevice(const Weak& weak, std::uint32_t destination, const qxhelper::BCommand& command,
                         ControlCenterImplementationInterface::SendResultCallback callback, std::uint32_t option,
                         const std::shared_ptr<AccountInfo>& accountInfo)
{
    WithLocked(weak, [&](ControlCenterImplementationInterface& i) {
        i.SendToDevice(destination, command, std::move(callback), option, accountInfo);
    });
}

inline void SendToOnlineQuorix(const Weak& weak, std::uint32_t destination, const qxhelper::BCommand& command,
                               const std::shared_ptr<AccountInfo>& accountInfo,
                               ControlCenterImplementationInterface::AccountInfoCallback accountCallback,
                               ControlCenterImplementationInterface::SendResultCallback callback)
{
    WithLocked(weak, [&](ControlCenterImplementationInterface& i) {
        i.SendToOnlineQuorix(destination, command, accountInfo, std::move(accountCallback), std::move(callback));
    });
}

inline void AssignLocalManagedDevice(const Weak& weak, std::uint32_t first, std::uint32_t second,
                                     std::uint32_t groupId, const boost::shared_ptr<qxencrypt::CryptoKeyRSA>& key,
                                     ControlCenterImplementationInterface::FlagCallback callback)
{
    WithLocked(weak, [&](ControlCenterImplementationInterface& i) {
        i.AssignLocalManagedDevice(first, second, groupId, key, std::move(callback));
    });
}

inline void SendValuePair(const Weak& weak, std::uint32_t a, std::uint32_t b)
{
    WithLocked(weak, [&](ControlCenterImplementationInterface& i) { i.SendValuePair(a, b); });
}

inline void DeleteAllManagers(const Weak& weak, ControlCenterImplementationInterface::FlagCallback callback)
{
    WithLocked(weak, [&](ControlCenterImplementationInterface& i) { i.DeleteAllManagers(std::move(callback)); });
}

inline std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface>
RegisterPacketCallback(const Weak& weak, std::uint32_t commandClass, std::uint8_t commandType,
                       const ControlCenterImplementationInterface::PacketHandler& handler)
{
    // This one returns a value, so it locks by itself. Null means that the object is gone or that
    // the implementation gave no handle; the caller must keep a returned handle for as long as it
    // wants packets.
    const auto locked = weak.lock();
    return locked ? locked->RegisterPacketCallback(commandClass, commandType, handler) : nullptr;
}

// The implementation's own operations: only the tool's implementation has them.
template <typename Operation>
void WithImplementation(const Weak& weak, Operation&& operation)
{
    // A lock that fails gives a null pointer, and so does casting null or an object of another
    // type. A different implementation of the interface, such as a test double, is therefore
    // skipped just like one that is gone.
    if (const auto locked = std::dynamic_pointer_cast<Implementation>(weak.lock()))
        operation(*locked);
}

inline void HandleControlCommand(const Weak& weak, const qxhelper::BCommand& command)
{
    WithImplementation(weak, [&](Implementation& i) { i.HandleControlCommand(command); });
}

inline void SetAccountInfoProvider(const Weak& weak, Implementation::AccountInfoProvider provider)
{
    WithImplementation(weak, [&](Implementation& i) { i.SetAccountInfoProvider(std::move(provider)); });
}

inline void Dispose(const Weak& weak)
{
    WithImplementation(weak, [](Implementation& i) { i.Dispose(); });
}
} // namespace ControlCenter
} // namespace DeviceManagement
} // namespace qxclientbase

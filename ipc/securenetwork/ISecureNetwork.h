#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/system/error_code.hpp>

#include "foundation/commands/BCommand.h"
#include "ipc/securenetwork/NetworkCallbackHandle.h"
#include "ipc/securenetwork/SecureNetworkData.h"

namespace qxencrypt
{

// Talking to server-side services through the device service: sending a
// command to a destination and receiving the commands of one command class.
class ISecureNetwork
{
public:
    // (error, answer): exactly one call per sent command. A failed error code
    // comes with the answer the service sent, or an empty command.
    using AcknowledgeCallback = std::function<void(const boost::system::error_code&, const qxhelper::BCommand&)>;
    using CommandHandler = std::function<void(SecureNetworkData)>;

    virtual ~ISecureNetwork() = default;

    virtual void SendBCommand(std::uint32_t destination, const qxhelper::BCommand& command,
                              AcknowledgeCallback callback) = 0;

    // The handler receives every forwarded command of that class while the
    // handle lives. Empty when the registration could not be sent.
    virtual std::shared_ptr<qxinterprocessbase::NetworkCallbackHandleBaseInterface> RegisterBCommandCallback(
        std::uint8_t commandClass, CommandHandler handler) = 0;
};

} // namespace qxencrypt

namespace qxinterprocessbase
{

// The secure network as the IPC object offers it; the same operations.
class ISecureNetworkIPC : public qxencrypt::ISecureNetwork
{
};

} // namespace qxinterprocessbase

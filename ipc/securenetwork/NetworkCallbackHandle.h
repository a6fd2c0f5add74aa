#pragma once

#include <functional>

#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommand.h"

namespace qxinterprocessbase
{

// What a caller of RegisterBCommandCallback holds: the registration lasts
// while the handle lives. The connection is a weak reference to the handler's
// slot, so the handle never keeps the signal alive.
class NetworkCallbackHandleBaseInterface
{
public:
    explicit NetworkCallbackHandleBaseInterface(const boost::signals2::connection& connection);
    virtual ~NetworkCallbackHandleBaseInterface() = default;

    NetworkCallbackHandleBaseInterface(const NetworkCallbackHandleBaseInterface&) = delete;
    NetworkCallbackHandleBaseInterface& operator=(const NetworkCallbackHandleBaseInterface&) = delete;

    // Disconnects the handler; later calls do nothing more.
    virtual void Release();

protected:
    boost::signals2::connection m_connection;
};

// A registration at the device service (Control 78). Releasing it
// disconnects the handler and tells the service (Control 79); the destructor
// releases, so dropping the last reference ends the registration.
class NetworkCallbackHandle : public NetworkCallbackHandleBaseInterface
{
public:
    // Hands a Control command to the device service; does nothing when the
    // IPC object is gone.
    using ServiceSender = std::function<void(qxhelper::BCommand&)>;

    NetworkCallbackHandle(const boost::uuids::uuid& registrationId, const boost::signals2::connection& connection,
                          ServiceSender sender);
    ~NetworkCallbackHandle() override;

    void Release() override;

    const boost::uuids::uuid& GetRegistrationId() const { return m_registrationId; }

private:
    boost::uuids::uuid m_registrationId;
    ServiceSender m_sender;
};

} // namespace qxinterprocessbase

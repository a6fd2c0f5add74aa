/*
 * Ends a callback registration in two steps: the handler is disconnected from its local signal,
 * then an unregister command goes out through the sender given at construction. The base class
 * does the first step and the derived class adds the second. Destroying the derived handle runs
 * both.
 */
#include "ipc/securenetwork/NetworkCallbackHandle.h"

#include <utility>

#include "foundation/ids/Uuid.h"
#include "foundation/logging/Log.h"
#include "ipc/securenetwork/SecureNetworkWire.h"

namespace qxinterprocessbase
{

NetworkCallbackHandleBaseInterface::NetworkCallbackHandleBaseInterface(const boost::signals2::connection& connection)
    : m_connection(connection)
{
}

void NetworkCallbackHandleBaseInterface::Release()
{
    if (m_connection.connected())
        m_connection.disconnect();
}

NetworkCallbackHandle::NetworkCallbackHandle(const boost::uuids::uuid& registrationId,
                                             const boost::signals2::connection& connection, ServiceSender sender)
    : NetworkCallbackHandleBaseInterface(connection), m_registrationId(registrationId), m_sender(std::move(sender))
{
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelInfo)
        qxhelper::LogFormat(
            boost::wformat(L"InterProcessBase::SecureNetworkCallbackHandle created (RegistrationID: %1%)") %
                qxhelper::UuidToString(m_registrationId, 2),
            qxhelper::LogLevelInfo);
}

NetworkCallbackHandle::~NetworkCallbackHandle()
{
    try
    {
        // Inside a destructor a virtual call stops at the class being destroyed, so this runs
        // NetworkCallbackHandle::Release, not an override in a further derived class.
        Release();
        if (qxhelper::GetLogLevel() <= qxhelper::LogLevelInfo)
            qxhelper::LogFormat(
                boost::wformat(L"InterProcessBase::SecureNetworkCallbackHandle destroyed (RegistrationID: %1%)") %
                    qxhelper::UuidToString(m_registrationId, 2),
                qxhelper::LogLevelInfo);
    }
    catch (...)
    {
        // A destructor must not throw; the service drops the registration
        // with the connection at the latest.
    }
}

void NetworkCallbackHandle::Release()
{
    // Disconnecting first means that commands the service forwards before it handles the
    // unregistration no longer find this handler connected.
    NetworkCallbackHandleBaseInterface::Release();
    if (!m_sender)
        return;
    qxhelper::BCommand unregister = securenetworkwire::MakeUnregistration(m_registrationId);
    m_sender(unregister);
}

} // namespace qxinterprocessbase

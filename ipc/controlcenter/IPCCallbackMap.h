#pragma once

#include <atomic>
#include <cstdint>

#include <boost/function.hpp>
#include <boost/system/error_code.hpp>

#include "foundation/commands/BCommand.h"
#include "ipc/link/PendingRequestTable.h"

namespace qxclientbase
{
namespace DeviceManagement
{

// The outcome of a request the device service carried: its error and the
// answer command (empty on failure).
using SendResultCallback = boost::function<void(const boost::system::error_code&, const qxhelper::BCommand&)>;

// The send-result message (function 5) that travels both ways: 2 = callback
// number, 3 = error value, 4 = category name (only on failure), 5 = answer
// bytes (only when not empty).
qxhelper::BCommand BuildSendResultMessage(std::uint32_t callbackNumber, const boost::system::error_code& error,
                                          const qxhelper::ByteArrayTuple& answer);

} // namespace DeviceManagement
} // namespace qxclientbase

namespace qxinterprocessbase
{
namespace DeviceManagement
{

// The callbacks waiting for the device service's send results, keyed by the
// number that travels with the request. Every callback is called exactly once:
// by its result, by CancelAll, or with a failure when its result cannot be
// read. Callbacks run outside the lock, so a callback may add another one.
// A thin view of the link's pending-request table (without deadlines: the
// service answers every request it took).
class IPCCallbackMap
{
public:
    using SendResultCallback = qxclientbase::DeviceManagement::SendResultCallback;

    IPCCallbackMap();
    IPCCallbackMap(const IPCCallbackMap&) = delete;
    IPCCallbackMap& operator=(const IPCCallbackMap&) = delete;

    // The next number (1, 2, 3, ...). After 2^32 - 1 it wraps to 1: 0 is never
    // handed out (the service may read it as "no callback"), and a number whose
    // callback still waits is passed over, so that no callback is ever dropped
    // unanswered. Callers add only a callback that is set.
    std::uint32_t Add(SendResultCallback callback);
    // Calls and forgets the callback of that number; an unknown number is ignored.
    void Complete(std::uint32_t number, const boost::system::error_code& error, const qxhelper::BCommand& answer);
    // Calls and forgets every callback, in ascending number order, with
    // "ManagedDevice" error 16 (IPC not available).
    void CancelAll();
    // A received send-result message (function 5).
    void HandleSendCallback(const qxhelper::BCommand& message);

    std::size_t GetPendingCount() const;
    // Moves the counter, so that the wrap can be observed.
    void SetLastNumberForTesting(std::uint32_t number);

private:
    // The table's lock guards the callbacks and, since Add moves it only
    // while the table is locked, the choice of the next number.
    qxinterprocessbase::PendingRequestTable<std::uint32_t, SendResultCallback> m_callbacks;
    std::atomic<std::uint32_t> m_lastNumber{0};
};

} // namespace DeviceManagement
} // namespace qxinterprocessbase

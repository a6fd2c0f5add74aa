#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommandPtr.h"
#include "foundation/locks/Mutex.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/PendingRequestTable.h"
#include "ipc/securenetwork/ISecureNetwork.h"

namespace qxinterprocessbase
{

// Secure-network traffic of this process over the IPC link: commands sent to
// server-side services through the device service (Control 75, answered by
// 76) and handlers for the commands the service forwards (registered with
// 78/79, forwarded as 80, answered with 81). One instance per process
// (GetInstance); the IPC object holds it and routes 76 and 80 to it.
//
// Every send reports exactly one outcome: the acknowledgement, or a failure
// when the command could not be handed to the link (at once, on the sending
// thread), when no acknowledgement came within the acknowledgement time-out
// ("SecureNetwork" Timeout), or when the object goes away first
// ("SecureNetwork" Shutdown). An acknowledgement whose error category is
// unknown counts as failed unless its value is 0; one whose answer or error
// value is malformed is "Invalid response"; one without an answer delivers
// its error with an empty command.
class SecureNetwork : public ISecureNetworkIPC, public std::enable_shared_from_this<SecureNetwork>
{
public:
    using InterProcessPtr = std::shared_ptr<IInterProcessBase>;
    using InterProcessWeakPtr = std::weak_ptr<IInterProcessBase>;
    using Signal = boost::signals2::signal<void(qxencrypt::SecureNetworkData)>;

    // The device service answers within its own time-outs towards the
    // servers; a minute is well beyond them.
    static constexpr std::chrono::milliseconds DefaultAcknowledgeTimeout{60000};

    // The live instance, or a new one when the previous one has gone.
    static std::shared_ptr<SecureNetwork> GetInstance();

    SecureNetwork();
    ~SecureNetwork() override;

    SecureNetwork(const SecureNetwork&) = delete;
    SecureNetwork& operator=(const SecureNetwork&) = delete;

    // The IPC object that carries the traffic, held weakly; the tool's IPC
    // object attaches itself to the network it makes. Without one nothing is
    // sent.
    void AttachInterProcess(const InterProcessWeakPtr& ipc);
    InterProcessPtr GetInterProcess() const;

    // For sends made after the call; zero: they wait without a time-out.
    void SetAcknowledgeTimeout(std::chrono::milliseconds timeout);

    void SendBCommand(std::uint32_t destination, const qxhelper::BCommand& command,
                      AcknowledgeCallback callback) override;
    std::shared_ptr<NetworkCallbackHandleBaseInterface> RegisterBCommandCallback(std::uint8_t commandClass,
                                                                                 CommandHandler handler) override;

    // Control 76, from the IPC object's receive path.
    void HandleAcknowledge(const qxhelper::BCommandPtr& command);
    // Control 80, from the IPC object's receive path.
    void HandleBCmdCallback(const qxhelper::BCommandPtr& command);

    // Sends waiting for their acknowledgement.
    std::size_t GetPendingCount() const;

private:
    // The handlers of each registration id, kept until the object dies.
    class RegistrationTable
    {
    public:
        std::shared_ptr<Signal> FindOrCreate(const boost::uuids::uuid& registrationId);
        std::shared_ptr<Signal> Find(const boost::uuids::uuid& registrationId) const;

    private:
        // Never held while a handler runs.
        mutable qxhelper::Mutex m_mutex;
        std::map<boost::uuids::uuid, std::shared_ptr<Signal>> m_signals QX_GUARDED_BY(m_mutex);
    };

    void FailPending(std::uint32_t callbackId, int secureNetworkError);

    // The sends waiting for their acknowledgement, by callback id, each with
    // its deadline: the link's pending-request table holds them and their
    // one lock. Ids count from 0; one that comes round again while its
    // predecessor still waits replaces it.
    PendingRequestTable<std::uint32_t, AcknowledgeCallback> m_pending;
    std::atomic<std::uint32_t> m_nextCallbackId{0};
    std::atomic<std::int64_t> m_acknowledgeTimeoutMs{DefaultAcknowledgeTimeout.count()};

    RegistrationTable m_registrations;

    InterProcessWeakPtr GetInterProcessWeak() const;

    mutable qxhelper::Mutex m_ipcMutex;
    InterProcessWeakPtr m_ipc QX_GUARDED_BY(m_ipcMutex);
};

} // namespace qxinterprocessbase

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include "ipc/controlcenter/ControlCenterImplementationInterface.h"
#include "ipc/controlcenter/ControlCenterWire.h"
#include "ipc/controlcenter/IPCCallbackMap.h"
#include "ipc/controlcenter/PacketSignalTable.h"
#include "foundation/locks/Mutex.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/securenetwork/NetworkCallbackHandle.h"

namespace qxinterprocessbase
{

// The handle of one packet-callback registration at the device service.
// Releasing it cuts the local handler and unregisters it at the service
// (fn 14); the destructor releases, so dropping it ends the registration.
// Every Release sends fn 14: the service treats a repeated one as harmless.
class ControlCenterCallbackHandle : public NetworkCallbackHandleBaseInterface
{
public:
    using ServiceSender = std::function<bool(qxhelper::BCommand&)>;

    ControlCenterCallbackHandle(std::uint8_t commandClass, std::uint8_t commandType,
                                const boost::uuids::uuid& callbackId, const boost::signals2::connection& connection,
                                ServiceSender sender);
    ~ControlCenterCallbackHandle() override;

    void Release() override;

    std::uint8_t GetCommandClass() const { return m_commandClass; }
    std::uint8_t GetCommandType() const { return m_commandType; }
    const boost::uuids::uuid& GetCallbackId() const { return m_callbackId; }

private:
    std::uint8_t m_commandClass;
    std::uint8_t m_commandType;
    boost::uuids::uuid m_callbackId;
    ServiceSender m_sender;
};

namespace DeviceManagement
{

using qxclientbase::DeviceManagement::ControlCenterImplementationInterface;

// The tool's end of device management: every operation becomes a Control 71
// command to the device service, and the service's Control 71 commands are
// matched to the callbacks and handlers that wait for them.
class ControlCenterIPCImplementation : public ControlCenterImplementationInterface,
                                       public std::enable_shared_from_this<ControlCenterIPCImplementation>
{
public:
    using AccountInfoProvider = std::function<std::shared_ptr<AccountInfo>()>;

    // The process-wide instance, made on the first call and kept until exit.
    static std::weak_ptr<ControlCenterImplementationInterface> GetInstance();
    // The same object with its full type (the IPC object wires it).
    static std::shared_ptr<ControlCenterIPCImplementation> GetProcessInstance();
    // Lets the process-wide instance go; the next call makes a new one. The
    // tool's IPC shutdown disposes the instance for good, which the tool does
    // once, at exit; tests that start another IPC object in the same process
    // need a channel that has not been disposed.
    static void ResetProcessInstanceForTesting();

    // A separate instance (tests, the fuzzer and the benchmark use their own).
    ControlCenterIPCImplementation();
    ~ControlCenterIPCImplementation() override;

    // The IPC object every command is handed to; held weakly.
    void AttachInterProcess(const std::weak_ptr<IInterProcessBase>& ipc);

    // --- ControlCenterImplementationInterface ------------------------------
    std::shared_ptr<void> QueryServiceSide() override;
    void SendToProvider(std::uint32_t providerId, const qxhelper::BCommand& command, SendResultCallback callback,
                        const std::shared_ptr<AccountInfo>& accountInfo) override;
    void SendToDevice(std::uint32_t destination, const qxhelper::BCommand& command, SendResultCallback callback,
                      std::uint32_t option, const std::shared_ptr<AccountInfo>& accountInfo) override;
    void SendToOnlineQuorix(std::uint32_t destination, const qxhelper::BCommand& command,
                            const std::shared_ptr<AccountInfo>& accountInfo, AccountInfoCallback accountCallback,
                            SendResultCallback callback) override;
    void SendCommandWithValues(std::uint32_t a, std::uint32_t b, std::uint32_t c, const boost::uuids::uuid& value,
                               const qxhelper::BCommand& command, SendResultCallback callback) override;
    void AssignLocalManagedDevice(std::uint32_t first, std::uint32_t second, std::uint32_t groupId,
                                  const boost::shared_ptr<qxencrypt::CryptoKeyRSA>& key,
                                  FlagCallback callback) override;
    void SendValuePair(std::uint32_t a, std::uint32_t b) override;
    void DeleteAllManagers(FlagCallback callback) override;
    void Reserved() override;
    void RequestFlagForByte(std::uint8_t value, FlagCallback callback) override;
    void RequestNumberForId(const boost::uuids::uuid& value, NumberCallback callback) override;
    void GetKey(const boost::uuids::uuid& keyId, KeyCallback callback) override;
    void RequestFlag(FlagCallback callback) override;
    void SendSwappedValuePair(std::uint32_t a, std::uint32_t b) override;
    boost::signals2::connection ConnectCommandHandler(std::uint8_t commandClass, std::uint8_t commandType,
                                                      const PacketHandler& handler) override;
    std::shared_ptr<NetworkCallbackHandleBaseInterface>
    RegisterPacketCallback(std::uint32_t commandClass, std::uint8_t commandType, const PacketHandler& handler) override;

    // --- Operations of the implementation --------------------------------
    // Every received Control 71 command.
    void HandleControlCommand(const qxhelper::BCommand& command);
    // Stores the provider; the first call in the object's life registers
    // class 14 type 31 at the service.
    void SetAccountInfoProvider(AccountInfoProvider provider);
    // Fails every pending send result and ends all packet handlers.
    void Dispose();
    // The link is (again) up: the service may have forgotten what this
    // process registered, so every live registration is sent again.
    void OnLinkConnected();

private:
    using PacketKey = std::tuple<std::uint8_t, std::uint8_t, boost::uuids::uuid>;
    using HandlerKey = std::pair<std::uint8_t, std::uint8_t>;

    // The callbacks of one operation that wait for their answer, by the
    // fresh uuid that travels with the request; each table has its own lock.
    template <typename Callback>
    class PendingTable
    {
    public:
        boost::uuids::uuid Store(Callback callback);
        Callback Take(const boost::uuids::uuid& id);

    private:
        qxhelper::Mutex m_mutex;
        std::map<boost::uuids::uuid, Callback> m_entries QX_GUARDED_BY(m_mutex);
    };

    // Hands the command to the service; answers SendCommand's result (0 when
    // there is no IPC object or a guarded send was refused).
    std::uint32_t Send(qxhelper::BCommand& command, bool guarded);
    void FailGuardedSend(std::uint32_t callbackNumber);
    // A guarded send whose result goes to the callback (its number in the
    // given parameter); a send that cannot go fails the callback at once.
    bool SendGuarded(qxhelper::BCommand& command, std::uint8_t numberParameter, SendResultCallback callback);

    void HandlePacket(const qxhelper::BCommand& command);
    void HandleManagedDeviceCommand(const CallbackData& data);
    void HandlePacketAck(const boost::shared_ptr<qxhelper::CRCmdAck::TContent>& content, std::uint32_t ackNumber,
                         const boost::uuids::uuid& callbackId);
    void HandleGetKeyCallback(const qxhelper::BCommand& command);
    std::shared_ptr<IInterProcessBase> LockedInterProcess() const;
    void ForgetRegistration(const boost::uuids::uuid& callbackId);

    // The packet-callback table and the command-handler table, each with
    // its own lock and disposed flag.
    PacketSignalTable<PacketKey> m_packetCallbacks;
    PacketSignalTable<HandlerKey> m_commandHandlers;

    // The way to the service, and what must go over it again when it comes
    // back: the packet registrations whose handle still lives.
    mutable qxhelper::Mutex m_linkMutex;
    std::weak_ptr<IInterProcessBase> m_ipc QX_GUARDED_BY(m_linkMutex);
    std::map<boost::uuids::uuid, HandlerKey> m_liveRegistrations QX_GUARDED_BY(m_linkMutex);

    IPCCallbackMap m_sendCallbacks;

    PendingTable<AccountInfoCallback> m_accountInfoCallbacks;
    PendingTable<KeyCallback> m_keyCallbacks;
    PendingTable<NumberCallback> m_numberCallbacks;
    PendingTable<FlagCallback> m_requestFlagCallbacks;
    PendingTable<FlagCallback> m_assignCallbacks;
    PendingTable<FlagCallback> m_deleteManagersCallbacks;
    PendingTable<FlagCallback> m_flagForByteCallbacks;

    qxhelper::Mutex m_providerMutex;
    AccountInfoProvider m_provider QX_GUARDED_BY(m_providerMutex);
    std::once_flag m_managedDeviceRegistration;
    std::atomic<bool> m_managedDeviceRegistered{false};
    std::atomic<bool> m_seenConnected{false};
};

} // namespace DeviceManagement
} // namespace qxinterprocessbase

/*
 * Carries control-center requests to the device service over the IPC link and brings its answers
 * and packets back. Each request is a control command with a function number; its callback is kept
 * under a counted number for send results, or under a random id in a table of its own for other
 * answers. HandleControlCommand receives what the service sends, finds the waiting callback or
 * passes a packet to its handlers, decrypting managed-device packets first. A link must be
 * attached before a request can leave, and OnLinkConnected must be told of each connection so that
 * registrations are renewed after the first.
 */
#include "ipc/controlcenter/ControlCenterIPCImplementation.h"

#include <utility>
#include <vector>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "crypto/CipherAESGCM.h"
#include "crypto/CipherRSA.h"
#include "crypto/CryptoException.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/RandomSource.h"
#include "foundation/commands/ErrorCategories.h"
#include "foundation/ids/Uuid.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/locks/MutexLock.h"

namespace qxinterprocessbase
{
namespace
{
namespace Wire = ControlCenterWire;

// The function number tells the two sides what the command means. HandleControlCommand reads the
// same parameter to choose its case when an answer comes back.
qxhelper::BCommand MakeFunction(std::uint32_t fn)
{
    qxhelper::BCommand command(Wire::TypeControlCenter, Wire::ControlClass, nullptr);
    command.AddParamValue(Wire::ParamFunction, fn);
    return command;
}

void AddCommand(qxhelper::BCommand& carrier, std::uint8_t id, const qxhelper::BCommand& command)
{
    carrier.AddParamByteArray(id, command.Serialize());
}

// Received parameters are read only at their exact size; anything else is
// the zero value, so a malformed answer cannot be mistaken for a real one.
std::uint32_t ReadU32(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::uint32_t>(id).second;
}

bool ReadBool(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<bool>(id).second;
}

// Accepts an id only when the parameter is 16 bytes long. Otherwise the nil id comes back, which
// matches no pending callback because the tables are filled under random ids.
boost::uuids::uuid ReadUuid(const qxhelper::BCommand& command, std::uint8_t id)
{
    const auto value = command.GetParamUUID(id);
    return value.first == 16 ? value.second : boost::uuids::nil_uuid();
}

// Each byte becomes one wide character, with no decoding of multi-byte text. The result goes only
// into log lines.
std::wstring FromBytes(const std::string& bytes) { return std::wstring(bytes.begin(), bytes.end()); }

std::wstring WhatOf(const std::exception& error) { return FromBytes(error.what()); }

// Shared by registering, renewing and unregistering; fn tells them apart. The class is widened to
// 32 bits and the type stays one byte, the same sizes that RegisterPacketCallback writes. A null
// callbackId leaves the id out, as the managed-device registration does, since its packets are not
// meant for one particular handler.
qxhelper::BCommand MakePacketRegistration(std::uint8_t fn, std::uint8_t commandClass, std::uint8_t commandType,
                                          const boost::uuids::uuid* callbackId)
{
    qxhelper::BCommand command = MakeFunction(fn);
    command.AddParamValue(Wire::ParamPacketClass, static_cast<std::uint32_t>(commandClass));
    command.AddParamValue(Wire::ParamPacketType, commandType);
    if (callbackId)
        command.AddParamUUID(Wire::ParamPacketCallbackId, *callbackId);
    return command;
}
} // namespace

// --- ControlCenterCallbackHandle ---------------------------------------------

ControlCenterCallbackHandle::ControlCenterCallbackHandle(std::uint8_t commandClass, std::uint8_t commandType,
                                                         const boost::uuids::uuid& callbackId,
                                                         const boost::signals2::connection& connection,
                                                         ServiceSender sender)
    : NetworkCallbackHandleBaseInterface(connection), m_commandClass(commandClass), m_commandType(commandType),
      m_callbackId(callbackId), m_sender(std::move(sender))
{
    // The level is tested first so that the id is not turned into text for a line that would not
    // be logged. Lower levels are the more detailed ones.
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelVerbose)
        qxhelper::LogFormat(boost::wformat(L"qxclientbase::ControlCenterCallbackHandle created (Command Type: %1%, "
                                           L"Command Class: %2%, Command UUID: %3%)") %
                                static_cast<unsigned>(m_commandType) % static_cast<unsigned>(m_commandClass) %
                                qxhelper::UuidToString(m_callbackId, 0),
                            qxhelper::LogLevelVerbose);
}

ControlCenterCallbackHandle::~ControlCenterCallbackHandle()
{
    try
    {
        Release();
    }
    catch (...)
    {
        // A destructor must not throw; the local connection is already cut.
    }
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelVerbose)
        qxhelper::LogFormat(boost::wformat(L"qxclientbase::ControlCenterCallbackHandle destroyed (Command Type: %1%, "
                                           L"Command Class: %2%, Command UUID: %3%)") %
                                static_cast<unsigned>(m_commandType) % static_cast<unsigned>(m_commandClass) %
                                qxhelper::UuidToString(m_callbackId, 0),
                            qxhelper::LogLevelVerbose);
}

// Cuts the local connection before telling the service, so the handler is disconnected even when
// the message cannot be sent or throws. The log line covers each way the sender can fail: there is
// none, the implementation is gone, or the link did not take the command.
void ControlCenterCallbackHandle::Release()
{
    NetworkCallbackHandleBaseInterface::Release();
    qxhelper::BCommand command =
        MakePacketRegistration(Wire::FnUnregisterPacket, m_commandClass, m_commandType, &m_callbackId);
    if (!m_sender || !m_sender(command))
        qxhelper::LogMessage(L"ControlCenterCallbackHandle::ControlCenterCallbackHandle ipcBase is NULL",
                             qxhelper::LogLevelVerbose);
}

namespace DeviceManagement
{

// --- Pending answers -------------------------------------------------------------

template <typename Callback>
boost::uuids::uuid ControlCenterIPCImplementation::PendingTable<Callback>::Store(Callback callback)
{
    // The entry has to be in the table before the request is sent, because the answer may arrive
    // on another thread at once. Callers therefore put the returned id into a command that has not
    // left yet.
    const boost::uuids::uuid id = qxhelper::GenerateRandomUuid();
    qxhelper::MutexLock lock(m_mutex);
    m_entries[id] = std::move(callback);
    return id;
}

// Removes the entry while handing it out, so a callback runs at most once: a second answer with
// the same id gets an empty callback, as does an unknown id. The caller runs the callback after
// the lock is released, so the callback may itself start a new request in the same table.
template <typename Callback>
Callback ControlCenterIPCImplementation::PendingTable<Callback>::Take(const boost::uuids::uuid& id)
{
    qxhelper::MutexLock lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found == m_entries.end())
        return Callback();
    Callback callback = std::move(found->second);
    m_entries.erase(found);
    return callback;
}

// --- Instance ------------------------------------------------------------------------

namespace
{
// Guards the slot below, both when the instance is created on first use and when a test drops it.
qxhelper::Mutex g_instanceMutex;
std::shared_ptr<ControlCenterIPCImplementation>& InstanceSlot() QX_REQUIRES(g_instanceMutex)
{
    // Kept until exit on purpose: callers only ever hold weak pointers.
    static auto* slot = new std::shared_ptr<ControlCenterIPCImplementation>();
    return *slot;
}
} // namespace

std::shared_ptr<ControlCenterIPCImplementation> ControlCenterIPCImplementation::GetProcessInstance()
{
    qxhelper::MutexLock lock(g_instanceMutex);
    auto& slot = InstanceSlot();
    // Also true after a test reset: the next call then makes a fresh object, and weak pointers to
    // the old one expire once its last owner lets go.
    if (!slot)
        slot = std::make_shared<ControlCenterIPCImplementation>();
    return slot;
}

void ControlCenterIPCImplementation::ResetProcessInstanceForTesting()
{
    qxhelper::MutexLock lock(g_instanceMutex);
    InstanceSlot().reset();
}

std::weak_ptr<ControlCenterImplementationInterface> ControlCenterIPCImplementation::GetInstance()
{
    // The temporary shared pointer may go at once, since the slot keeps the object alive behind
    // the weak pointer that callers get.
    return GetProcessInstance();
}

ControlCenterIPCImplementation::ControlCenterIPCImplementation() = default;
ControlCenterIPCImplementation::~ControlCenterIPCImplementation() = default;

// Keeps only a weak pointer, so the link's lifetime stays with its owner. Attaching another link
// redirects the sends that follow.
void ControlCenterIPCImplementation::AttachInterProcess(const std::weak_ptr<IInterProcessBase>& ipc)
{
    qxhelper::MutexLock lock(m_linkMutex);
    m_ipc = ipc;
}

// The lock covers only the copying of the pointer. Sending happens outside it, so a slow link does
// not hold up code that needs the registrations guarded by the same mutex.
std::shared_ptr<IInterProcessBase> ControlCenterIPCImplementation::LockedInterProcess() const
{
    qxhelper::MutexLock lock(m_linkMutex);
    return m_ipc.lock();
}

void ControlCenterIPCImplementation::ForgetRegistration(const boost::uuids::uuid& callbackId)
{
    qxhelper::MutexLock lock(m_linkMutex);
    m_liveRegistrations.erase(callbackId);
}

// Returns 0 when no link is there, otherwise whatever the link returns. The callers that check the
// result take 0 as "not sent".
std::uint32_t ControlCenterIPCImplementation::Send(qxhelper::BCommand& command, bool guarded)
{
    const std::shared_ptr<IInterProcessBase> ipc = LockedInterProcess();
    if (!ipc)
        return 0;
    return ipc->SendCommand(command, Wire::ServiceDestination, {}, 0, guarded);
}

// Finishes a callback whose request never left, since no answer can come for it. Number 0 means
// that the caller passed no callback, so there is nothing to finish.
void ControlCenterIPCImplementation::FailGuardedSend(std::uint32_t callbackNumber)
{
    if (callbackNumber != 0)
        m_sendCallbacks.Complete(callbackNumber, qxhelper::DeviceManagement::make_error_code(16), qxhelper::BCommand());
}

// Registers the callback first and writes its number into the command, because the service's send
// result names the callback by that number. Each request keeps the number under a different
// parameter, so the caller says which. On failure the callback has already been completed with an
// error when false is returned, and the caller must not report it again. Without a callback the
// number stays 0, the parameter is left out and the return value is the only sign of failure.
bool ControlCenterIPCImplementation::SendGuarded(qxhelper::BCommand& command, std::uint8_t numberParameter,
                                                 SendResultCallback callback)
{
    std::uint32_t number = 0;
    if (callback)
    {
        number = m_sendCallbacks.Add(std::move(callback));
        command.AddParamValue(numberParameter, number);
    }
    if (Send(command, true) != 0)
        return true;
    FailGuardedSend(number);
    return false;
}

// --- Outgoing operations -------------------------------------------------------

std::shared_ptr<void> ControlCenterIPCImplementation::QueryServiceSide()
{
    // This side has no service object to hand out, so the caller gets null and the log tells of
    // the misplaced call.
    qxhelper::LogMessage(L"This function should not be called from the GUI side", qxhelper::LogLevelWarning);
    return nullptr;
}

void ControlCenterIPCImplementation::SendToProvider(std::uint32_t providerId, const qxhelper::BCommand& command,
                                                    SendResultCallback callback,
                                                    const std::shared_ptr<AccountInfo>& accountInfo)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnSendToProvider);
    out.AddParamValue(Wire::ParamProviderId, providerId);
    AddCommand(out, Wire::ParamProviderCommand, command);
    // The account record is optional here and is left out when null. Its serialization can throw
    // when a key does not export; that happens before SendGuarded registers the callback, so no
    // entry is left waiting for a request that was never sent.
    if (accountInfo)
        out.AddParamByteArray(Wire::ParamProviderAccountInfo, accountInfo->Serialize());
    SendGuarded(out, Wire::ParamProviderCallbackNumber, std::move(callback));
}

void ControlCenterIPCImplementation::SendToDevice(std::uint32_t destination, const qxhelper::BCommand& command,
                                                  SendResultCallback callback, std::uint32_t option,
                                                  const std::shared_ptr<AccountInfo>& accountInfo)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnSendToDevice);
    out.AddParamValue(Wire::ParamDeviceDestination, destination);
    AddCommand(out, Wire::ParamDeviceCommand, command);
    // The option is sent even when it is 0, unlike the account record and the callback number,
    // which are left out when there is none.
    out.AddParamValue(Wire::ParamDeviceOption, option);
    if (accountInfo)
        out.AddParamByteArray(Wire::ParamDeviceAccountInfo, accountInfo->Serialize());
    SendGuarded(out, Wire::ParamDeviceCallbackNumber, std::move(callback));
}

// Two callbacks can wait for one request. The account callback is kept under a random id and
// answered by FnAccountInfo; the send result is kept under a number and answered by FnSendResult.
// The two answers are independent, and either callback may be empty.
void ControlCenterIPCImplementation::SendToOnlineQuorix(std::uint32_t destination, const qxhelper::BCommand& command,
                                                        const std::shared_ptr<AccountInfo>& accountInfo,
                                                        AccountInfoCallback accountCallback,
                                                        SendResultCallback callback)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnSendToOnline);
    out.AddParamValue(Wire::ParamOnlineDestination, destination);
    AddCommand(out, Wire::ParamOnlineCommand, command);
    // Callers always pass a record; an empty one still goes out as the
    // default record, so the service never sees a half-built request.
    out.AddParamByteArray(Wire::ParamOnlineAccountInfo,
                          accountInfo ? accountInfo->Serialize() : AccountInfo().Serialize());
    bool stored = false;
    boost::uuids::uuid accountId = boost::uuids::nil_uuid();
    if (accountCallback)
    {
        // Stored only after both the command and the account record have been serialized, so an
        // exception from either leaves no entry behind.
        accountId = m_accountInfoCallbacks.Store(std::move(accountCallback));
        out.AddParamUUID(Wire::ParamOnlineAccountCallbackId, accountId);
        stored = true;
    }
    if (SendGuarded(out, Wire::ParamOnlineCallbackNumber, std::move(callback)))
        return;
    // SendGuarded has already failed the send result, so only the account callback is left to
    // tell. Going through Take removes the entry and runs the callback only if nothing else has
    // taken it. A null record with false marks the failure; an answer from the service always
    // brings a record.
    if (stored)
        if (const AccountInfoCallback taken = m_accountInfoCallbacks.Take(accountId))
            taken(nullptr, false);
}

void ControlCenterIPCImplementation::SendCommandWithValues(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                                           const boost::uuids::uuid& value,
                                                           const qxhelper::BCommand& command,
                                                           SendResultCallback callback)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnCommandWithValues);
    AddCommand(out, Wire::ParamValuesCommand, command);
    out.AddParamValue(Wire::ParamValuesFirst, a);
    out.AddParamValue(Wire::ParamValuesSecond, b);
    out.AddParamValue(Wire::ParamValuesThird, c);
    out.AddParamUUID(Wire::ParamValuesId, value);
    SendGuarded(out, Wire::ParamValuesCallbackNumber, std::move(callback));
}

void ControlCenterIPCImplementation::AssignLocalManagedDevice(std::uint32_t first, std::uint32_t second,
                                                              std::uint32_t groupId,
                                                              const boost::shared_ptr<qxencrypt::CryptoKeyRSA>& key,
                                                              FlagCallback callback)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnAssignLocal);
    out.AddParamValue(Wire::ParamAssignFirst, first);
    out.AddParamValue(Wire::ParamAssignSecond, second);
    out.AddParamValue(Wire::ParamAssignGroupId, groupId);
    // The callback runs only when an FnAssignLocal answer carries this id. This request has no
    // counted number, so its outcome does not come as a send result.
    out.AddParamUUID(Wire::ParamAssignCallbackId, m_assignCallbacks.Store(std::move(callback)));
    // Only the public part ever leaves for this request.
    if (key)
        out.AddParamByteArray(Wire::ParamAssignPublicKey, key->ExportPublicKey());
    Send(out, false);
}

void ControlCenterIPCImplementation::SendValuePair(std::uint32_t a, std::uint32_t b)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnValuePair);
    out.AddParamValue(Wire::ParamPairFirst, a);
    out.AddParamValue(Wire::ParamPairSecond, b);
    Send(out, false);
}

void ControlCenterIPCImplementation::DeleteAllManagers(FlagCallback callback)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnDeleteAllManagers);
    // Each kind of request has its own table, so an id is looked up only among callbacks waiting
    // for the same function, and an answer with the wrong function number cannot run one of
    // another type.
    out.AddParamUUID(Wire::ParamCallbackId, m_deleteManagersCallbacks.Store(std::move(callback)));
    Send(out, false);
}

void ControlCenterIPCImplementation::Reserved() {}

void ControlCenterIPCImplementation::RequestFlagForByte(std::uint8_t value, FlagCallback callback)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnFlagForByte);
    out.AddParamValue(Wire::ParamRequestValue, value);
    out.AddParamUUID(Wire::ParamCallbackId, m_flagForByteCallbacks.Store(std::move(callback)));
    Send(out, false);
}

void ControlCenterIPCImplementation::RequestNumberForId(const boost::uuids::uuid& value, NumberCallback callback)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnNumberForId);
    out.AddParamUUID(Wire::ParamRequestValue, value);
    out.AddParamUUID(Wire::ParamCallbackId, m_numberCallbacks.Store(std::move(callback)));
    Send(out, false);
}

// The callback gets a null key when the answer holds none or when the key does not parse, so it
// must test the pointer before using it.
void ControlCenterIPCImplementation::GetKey(const boost::uuids::uuid& keyId, KeyCallback callback)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnGetKey);
    out.AddParamUUID(Wire::ParamRequestValue, keyId);
    out.AddParamUUID(Wire::ParamCallbackId, m_keyCallbacks.Store(std::move(callback)));
    Send(out, false);
}

void ControlCenterIPCImplementation::RequestFlag(FlagCallback callback)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnRequestFlag);
    out.AddParamUUID(Wire::ParamCallbackId, m_requestFlagCallbacks.Store(std::move(callback)));
    Send(out, false);
}

// Takes its arguments in the opposite order to the wire: called with a = 1 and b = 2, it sends 2
// as the first value and 1 as the second.
void ControlCenterIPCImplementation::SendSwappedValuePair(std::uint32_t a, std::uint32_t b)
{
    qxhelper::BCommand out = MakeFunction(Wire::FnSwappedValuePair);
    out.AddParamValue(Wire::ParamPairFirst, b);
    out.AddParamValue(Wire::ParamPairSecond, a);
    Send(out, false);
}

// Connects on this side only and sends nothing to the service. These handlers receive
// managed-device commands after decryption; SetAccountInfoProvider is what asks the service to
// forward them.
boost::signals2::connection ControlCenterIPCImplementation::ConnectCommandHandler(std::uint8_t commandClass,
                                                                                  std::uint8_t commandType,
                                                                                  const PacketHandler& handler)
{
    return m_commandHandlers.Connect(HandlerKey(commandClass, commandType), handler);
}

// Connects the handler locally, then asks the service to forward matching packets under a fresh
// id. The returned handle owns the registration: destroying it disconnects the handler and
// unregisters the id. Null means that the request could not be sent.
std::shared_ptr<NetworkCallbackHandleBaseInterface>
ControlCenterIPCImplementation::RegisterPacketCallback(std::uint32_t commandClass, std::uint8_t commandType,
                                                       const PacketHandler& handler)
{
    const boost::uuids::uuid callbackId = qxhelper::GenerateRandomUuid();
    // The table and the handle keep the class as one byte: packets name it so.
    const auto classByte = static_cast<std::uint8_t>(commandClass);
    qxhelper::BCommand out = MakeFunction(Wire::FnRegisterPacket);
    out.AddParamValue(Wire::ParamPacketClass, commandClass);
    out.AddParamValue(Wire::ParamPacketType, commandType);
    out.AddParamUUID(Wire::ParamPacketCallbackId, callbackId);
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelInfo)
        qxhelper::LogFormat(
            boost::wformat(L"ControlCenterIPCImplementation::RegisterPacketCallback(): CC: %1%, CT: %2%, CallbackID: %3%") %
                commandClass % static_cast<unsigned>(commandType) % qxhelper::UuidToString(callbackId, 0),
            qxhelper::LogLevelInfo);

    // Noted before the handler connects, so that a Dispose meanwhile, which
    // empties both, leaves neither behind.
    {
        qxhelper::MutexLock lock(m_linkMutex);
        m_liveRegistrations[callbackId] = HandlerKey(classByte, commandType);
    }
    const boost::signals2::connection connection =
        m_packetCallbacks.Connect(PacketKey(classByte, commandType, callbackId), handler);
    // A connection that did not come about has no handler behind it, so its id must not be
    // registered again after a reconnect.
    if (!connection.connected())
        ForgetRegistration(callbackId);

    if (Send(out, false) == 0)
    {
        // The service never heard of this id: nothing to renew later.
        ForgetRegistration(callbackId);
        return nullptr;
    }

    // The handle may outlive this object, so its sender holds a weak pointer and answers false
    // once the object is gone. weak_from_this works only while a shared pointer owns the object,
    // as the process instance ensures.
    const std::weak_ptr<ControlCenterIPCImplementation> weakSelf = weak_from_this();
    return std::make_shared<ControlCenterCallbackHandle>(
        classByte, commandType, callbackId, connection, [weakSelf, callbackId](qxhelper::BCommand& command) {
            const auto self = weakSelf.lock();
            if (!self)
                return false;
            // Forgotten before the message is sent, and whether or not that succeeds, so that a
            // later reconnect does not bring back a registration its owner has given up.
            self->ForgetRegistration(callbackId);
            return self->Send(command, false) != 0;
        });
}

// --- Further operations -------------------------------------------------------

void ControlCenterIPCImplementation::SetAccountInfoProvider(AccountInfoProvider provider)
{
    // The service is asked once per instance, however often the provider is replaced. The flag is
    // set even if the link takes nothing now, so that OnLinkConnected repeats the registration on
    // a later connection.
    std::call_once(m_managedDeviceRegistration, [this] {
        m_managedDeviceRegistered = true;
        qxhelper::BCommand out =
            MakePacketRegistration(Wire::FnRegisterPacket, Wire::ManagedDeviceClass, Wire::ManagedDeviceType, nullptr);
        Send(out, false);
    });
    qxhelper::MutexLock lock(m_providerMutex);
    m_provider = std::move(provider);
}

// The handlers go before the registration notes. In the reverse order, a RegisterPacketCallback
// that noted its id and connected between the two steps would lose its handler but keep its note,
// and each reconnect would register an id nobody listens to. Callbacks waiting under random ids
// are not touched here.
void ControlCenterIPCImplementation::Dispose()
{
    m_sendCallbacks.CancelAll();
    m_packetCallbacks.Dispose();
    {
        qxhelper::MutexLock lock(m_linkMutex);
        m_liveRegistrations.clear();
    }
    m_commandHandlers.Dispose();
}

void ControlCenterIPCImplementation::OnLinkConnected()
{
    // Registrations made before the first connection already wait in the
    // link's queue; only a later connection needs them sent again.
    if (!m_seenConnected.exchange(true))
        return;
    if (m_managedDeviceRegistered)
    {
        qxhelper::BCommand out =
            MakePacketRegistration(Wire::FnRegisterPacket, Wire::ManagedDeviceClass, Wire::ManagedDeviceType, nullptr);
        Send(out, false);
    }
    // Works on a copy because Send takes m_linkMutex itself. The old ids are sent again, so
    // connected handlers and the handles already given out still match the packets that follow.
    std::vector<std::pair<boost::uuids::uuid, HandlerKey>> live;
    {
        qxhelper::MutexLock lock(m_linkMutex);
        live.assign(m_liveRegistrations.begin(), m_liveRegistrations.end());
    }
    for (const auto& registration : live)
    {
        qxhelper::BCommand out = MakePacketRegistration(Wire::FnRegisterPacket, registration.second.first,
                                                        registration.second.second, &registration.first);
        Send(out, false);
    }
}

// --- Incoming ------------------------------------------------------------------

void ControlCenterIPCImplementation::HandleControlCommand(const qxhelper::BCommand& command)
{
    // An answer whose id is unknown, malformed or already used finds an empty callback and is
    // dropped without a log line. Only an unexpected function number is logged.
    const std::uint32_t fn = ReadU32(command, Wire::ParamFunction);
    switch (fn)
    {
    case Wire::FnAssignLocal:
        if (const FlagCallback callback = m_assignCallbacks.Take(ReadUuid(command, Wire::ParamAssignCallbackId)))
            callback(ReadBool(command, Wire::ParamAssignResult));
        return;
    case Wire::FnSendResult:
        m_sendCallbacks.HandleSendCallback(command);
        return;
    case Wire::FnPacket:
        HandlePacket(command);
        return;
    case Wire::FnDeleteAllManagers:
        if (const FlagCallback callback = m_deleteManagersCallbacks.Take(ReadUuid(command, Wire::ParamCallbackId)))
            callback(ReadBool(command, Wire::ParamAnswerFlag));
        return;
    case Wire::FnAccountInfo:
        // An empty or damaged record still gives an AccountInfo object, so here the callback never
        // sees the null that marks a failed send.
        if (const AccountInfoCallback callback =
                m_accountInfoCallbacks.Take(ReadUuid(command, Wire::ParamAccountInfoCallbackId)))
            callback(std::make_shared<AccountInfo>(command.GetParam(Wire::ParamAccountInfoRecord)),
                     ReadBool(command, Wire::ParamAccountInfoFlag));
        return;
    case Wire::FnGetKey:
        HandleGetKeyCallback(command);
        return;
    case Wire::FnNumberForId:
        if (const NumberCallback callback = m_numberCallbacks.Take(ReadUuid(command, Wire::ParamCallbackId)))
            callback(ReadU32(command, Wire::ParamAnswerValue));
        return;
    case Wire::FnRequestFlag:
        if (const FlagCallback callback = m_requestFlagCallbacks.Take(ReadUuid(command, Wire::ParamCallbackId)))
            callback(ReadBool(command, Wire::ParamAnswerFlag));
        return;
    case Wire::FnFlagForByte:
        // The flag comes from the value parameter here, not from the flag parameter that the other
        // yes-or-no answers use.
        if (const FlagCallback callback = m_flagForByteCallbacks.Take(ReadUuid(command, Wire::ParamCallbackId)))
            callback(ReadBool(command, Wire::ParamAnswerValue));
        return;
    default:
        qxhelper::LogFormat(
            boost::wformat(L"ControlCenterIPCImplementation: Received Unexpected packed with function %1%") % fn,
            qxhelper::LogLevelError);
    }
}

void ControlCenterIPCImplementation::HandleGetKeyCallback(const qxhelper::BCommand& command)
{
    const KeyCallback callback = m_keyCallbacks.Take(ReadUuid(command, Wire::ParamCallbackId));
    if (!callback)
        return;
    boost::shared_ptr<qxencrypt::CryptoKeyRSA> key;
    if (command.HasParam(Wire::ParamAnswerValue))
    {
        try
        {
            key = boost::make_shared<qxencrypt::CryptoKeyRSA>(command.GetParam(Wire::ParamAnswerValue),
                                                              qxencrypt::RandomSource());
        }
        catch (const std::exception& error)
        {
            qxhelper::LogMessage(
                L"ControlCenterIPCImplementation::HandleGetKeyCallback: Could not parse Key from Command " +
                    WhatOf(error),
                qxhelper::LogLevelError);
            key.reset();
        }
    }
    // Called outside the try block, so an exception from the callback is not logged as a key that
    // failed to parse.
    callback(key);
}

// Unpacks the forwarded packet, attaches an acknowledgement if one is wanted, and picks the way to
// the handlers. A damaged record has no commands and ends at the routing test.
void ControlCenterIPCImplementation::HandlePacket(const qxhelper::BCommand& command)
{
    CallbackData data(command.GetParam(Wire::ParamPacketRecord));
    const boost::uuids::uuid callbackId = ReadUuid(command, Wire::ParamPacketCallbackId);
    const std::uint32_t ackNumber = ReadU32(command, Wire::ParamPacketAckNumber);
    // Number 0 means that the service expects no answer, and data.ack then stays empty. Otherwise
    // a handler may acknowledge long after this call, so the closure holds this object only
    // weakly.
    if (ackNumber != 0)
    {
        const std::weak_ptr<ControlCenterIPCImplementation> weakSelf = weak_from_this();
        data.ack = qxhelper::CRCmdAck::Create(
            [weakSelf, ackNumber, callbackId](const boost::shared_ptr<qxhelper::CRCmdAck::TContent>& content) {
                if (const auto self = weakSelf.lock())
                    self->HandlePacketAck(content, ackNumber, callbackId);
            });
    }

    const qxhelper::BCommandPtr routing = data.secondCommand ? data.secondCommand : data.command;
    if (!routing)
        return;
    // Comparing the pointers rules out packets with a second command: routing then points to that
    // one, and the packet goes to the registered handlers even if its first command has the
    // managed-device class and type.
    if (routing == data.command && routing->GetCommandClass() == Wire::ManagedDeviceClass &&
        routing->GetCommandType() == Wire::ManagedDeviceType)
    {
        HandleManagedDeviceCommand(data);
        return;
    }

    // The id is part of the key, so when two handlers are registered for the same class and type,
    // a packet is addressed to the one whose id it names.
    m_packetCallbacks.Deliver(PacketKey(routing->GetCommandClass(), routing->GetCommandType(), callbackId), data);
}

// Decrypts a command meant for the current account and hands it to the local handlers.
// HandlePacket calls it only when the packet's command exists, so packet.command is used without a
// test.
void ControlCenterIPCImplementation::HandleManagedDeviceCommand(const CallbackData& packet)
{
    AccountInfoProvider provider;
    {
        // The provider is copied and then run without the lock, so it may take its time or call
        // SetAccountInfoProvider itself.
        qxhelper::MutexLock lock(m_providerMutex);
        provider = m_provider;
    }
    const std::shared_ptr<AccountInfo> info = provider ? provider() : nullptr;
    // A packet for another account or an earlier session is dropped without a log line. With
    // account 7 in session 3, for example, a packet for account 7 in session 4 ends here.
    if (!info || info->accountId != packet.accountId || info->sessionId != packet.sessionId)
        return;
    // The all-zero record a gone sender yields matches a packet for account
    // 0: without a key there is nothing to decrypt with.
    if (info->accountId == 0 || !info->signatureKey)
    {
        qxhelper::LogFormat(boost::wformat(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: No signature "
                                           L"key to decrypt packet from marrockid: %1% for account %2%") %
                                packet.senderMarrockId % info->accountId,
                            qxhelper::LogLevelError);
        return;
    }

    qxhelper::ByteArrayTuple plain;
    try
    {
        // The payload is encrypted with an AES key, and that key is wrapped for the account's RSA
        // key. The RSA step must come first, because its result is the key for the AES-GCM step. A
        // failure in any of these steps ends in the one handler below, and no handler sees the
        // packet.
        const qxencrypt::RandomSource source;
        const qxencrypt::CipherRSA rsa(info->signatureKey);
        const qxhelper::ByteArrayTuple keyBlob =
            rsa.Decrypt(packet.command->GetParam(Wire::ParamManagedDeviceWrappedKey), source);
        const auto aesKey = boost::make_shared<qxencrypt::CryptoKeyAES>(keyBlob);
        const qxencrypt::CipherAESGCM aes(aesKey);
        plain = aes.Decrypt(packet.command->GetParam(Wire::ParamManagedDeviceCipherText), source);
    }
    catch (const std::exception& error)
    {
        qxhelper::LogMessage(
            (boost::wformat(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not decrypt packet from "
                            L"marrockid: %1% for account %2%") %
             packet.senderMarrockId % info->accountId)
                    .str() +
                L" " + WhatOf(error),
            qxhelper::LogLevelError);
        return;
    }

    auto decrypted = boost::make_shared<qxhelper::BCommand>();
    // Decryption can succeed and still yield bytes that are no command, so this case has its own
    // log text.
    if (!decrypted->TryDeserialize(plain))
    {
        qxhelper::LogFormat(boost::wformat(L"ControlCenterIPCImplementation::HandleManagedDeviceCommand: Could not "
                                           L"parse packet from marrockid: %1% for account %2%") %
                                packet.senderMarrockId % info->accountId,
                            qxhelper::LogLevelError);
        return;
    }

    // The copy keeps the sender, the account and the shared acknowledgement, so a handler can
    // answer as for any other packet. Only the command is replaced, and its own class and type
    // choose the handlers; no callback id is involved, since ConnectCommandHandler uses none.
    CallbackData data = packet;
    data.command = decrypted;
    m_commandHandlers.Deliver(HandlerKey(decrypted->GetCommandClass(), decrypted->GetCommandType()), data);
}

// Runs on whatever thread acknowledges the packet. Missing content counts as "not handled" and is
// still reported, so the service gets an answer with empty data.
void ControlCenterIPCImplementation::HandlePacketAck(const boost::shared_ptr<qxhelper::CRCmdAck::TContent>& content,
                                                     std::uint32_t ackNumber, const boost::uuids::uuid& callbackId)
{
    const std::int32_t result = content ? content->result : Wire::AckResultNotHandled;
    if (result == Wire::AckResultNotHandled && qxhelper::GetLogLevel() <= qxhelper::LogLevelWarning)
        qxhelper::LogFormat(boost::wformat(L"ControlCenterIPCImplementation::HandlePacketAck(): Not handled, "
                                           L"CallbackID: %1%") %
                                qxhelper::UuidToString(callbackId, 0),
                            qxhelper::LogLevelWarning);
    const boost::system::error_code error = qxhelper::RCommandErrorFromAckResult(static_cast<std::uint32_t>(result));
    // The service's own number goes back with the result, which is how it finds the packet being
    // answered.
    qxhelper::BCommand out =
        qxclientbase::DeviceManagement::BuildSendResultMessage(ackNumber, error, content ? content->data : qxhelper::ByteArrayTuple());
    // Send would only return 0 without a link; testing here first lets the lost answer be logged.
    if (!LockedInterProcess())
    {
        qxhelper::LogMessage(L"ControlCenterIPCImplementation::HandlePacketAck(): IPC pointer is not initialized",
                             qxhelper::LogLevelError);
        return;
    }
    Send(out, false);
}

} // namespace DeviceManagement
} // namespace qxinterprocessbase

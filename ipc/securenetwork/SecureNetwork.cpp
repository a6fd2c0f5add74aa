#include "ipc/securenetwork/SecureNetwork.h"

#include <utility>
#include <vector>

#include <boost/uuid/nil_generator.hpp>

#include "crypto/EncryptionErrorCategories.h"
#include "crypto/SecureNetworkErrorCode.h"
#include "foundation/commands/ErrorCategories.h"
#include "foundation/ids/Uuid.h"
#include "foundation/logging/Log.h"
#include "foundation/text/CException.h"
#include "foundation/threads/AsioDeadlineTimerFactory.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/link/InterProcessBase.h"
#include "ipc/securenetwork/SecureNetworkWire.h"

namespace qxinterprocessbase
{

namespace wire = securenetworkwire;

namespace
{

qxhelper::Mutex g_secureNetworkMutex;
std::weak_ptr<SecureNetwork> g_secureNetwork QX_GUARDED_BY(g_secureNetworkMutex);

boost::system::error_code SecureNetworkError(int value)
{
    return qxencrypt::SecureNetworkErrorCode::make_error_code(value);
}

// Every Control command of this object goes to the device service alone,
// without an answer callback: the answers come as their own Control types.
std::uint32_t SendToService(const SecureNetwork::InterProcessPtr& ipc, qxhelper::BCommand& command)
{
    if (!ipc)
        return 0;
    return ipc->SendCommand(command, wire::ServiceDestination, {}, 0, false);
}

// A 4-byte parameter as u32; absent or any other length reads as 0.
std::uint32_t ReadEnvelopeU32(const qxhelper::BCommand& command, std::uint8_t id)
{
    return command.GetParamValue<std::uint32_t>(id).second;
}

// Parses a serialized command that must fill the parameter exactly.
bool ParseExactly(const qxhelper::BCommand& carrier, std::uint8_t id, qxhelper::BCommand& out)
{
    qxhelper::BCommand parsed;
    if (!parsed.TryDeserialize(carrier.GetParam(id)))
        return false;
    out = std::move(parsed);
    return true;
}

using PendingAcknowledgements = std::vector<std::pair<std::uint32_t, SecureNetwork::AcknowledgeCallback>>;

// A caller waits for exactly one outcome per send: these give the two that
// come without an acknowledgement.
void FailTimedOut(PendingAcknowledgements& expired)
{
    const qxhelper::BCommand empty;
    for (auto& entry : expired)
    {
        qxhelper::LogFormat(
            boost::wformat(L"SecureNetwork: no acknowledgement for callback id %1%, failed as timed out") % entry.first,
            qxhelper::LogLevelWarning);
        if (entry.second)
            entry.second(SecureNetworkError(qxencrypt::SecureNetworkErrorCode::Timeout), empty);
    }
}

void FailShutdown(PendingAcknowledgements& pending)
{
    const qxhelper::BCommand empty;
    for (auto& entry : pending)
        if (entry.second)
            entry.second(SecureNetworkError(qxencrypt::SecureNetworkErrorCode::Shutdown), empty);
}

} // namespace

constexpr std::chrono::milliseconds SecureNetwork::DefaultAcknowledgeTimeout;

std::shared_ptr<SecureNetwork> SecureNetwork::GetInstance()
{
    qxhelper::MutexLock lock(g_secureNetworkMutex);
    std::shared_ptr<SecureNetwork> instance = g_secureNetwork.lock();
    if (!instance)
    {
        instance = std::make_shared<SecureNetwork>();
        g_secureNetwork = instance;
    }
    return instance;
}

SecureNetwork::SecureNetwork()
    : m_pending({std::make_shared<qxhelper::AsioDeadlineTimerFactory>(), FailTimedOut, {}})
{
    // Acknowledgements name their category; the three of the encryption
    // layer must be known by name before the first one arrives.
    qxencrypt::RegisterEncryptionErrorCategories();
    qxhelper::LogMessage(L"InterProcessBase::SecureNetwork created", qxhelper::LogLevelInfo);
}

SecureNetwork::~SecureNetwork()
{
    try
    {
        qxhelper::LogMessage(L"interprocessbase::SecureNetwork destroyed", qxhelper::LogLevelInfo);
        m_pending.Dispose(FailShutdown);
    }
    catch (...)
    {
        // A destructor must not throw.
    }
}

void SecureNetwork::AttachInterProcess(const InterProcessWeakPtr& ipc)
{
    qxhelper::MutexLock lock(m_ipcMutex);
    m_ipc = ipc;
}

SecureNetwork::InterProcessPtr SecureNetwork::GetInterProcess() const
{
    qxhelper::MutexLock lock(m_ipcMutex);
    return m_ipc.lock();
}

SecureNetwork::InterProcessWeakPtr SecureNetwork::GetInterProcessWeak() const { return GetInterProcess(); }

void SecureNetwork::SetAcknowledgeTimeout(std::chrono::milliseconds timeout)
{
    m_acknowledgeTimeoutMs = timeout.count();
}

std::size_t SecureNetwork::GetPendingCount() const { return m_pending.Size(); }

void SecureNetwork::SendBCommand(std::uint32_t destination, const qxhelper::BCommand& command,
                                 AcknowledgeCallback callback)
{
    const std::uint32_t callbackId = m_nextCallbackId++;
    if (!m_pending.Register(callbackId, std::move(callback),
                            boost::posix_time::milliseconds(m_acknowledgeTimeoutMs.load())))
        return; // only while the object is being destroyed

    qxhelper::BCommand send;
    try
    {
        send = wire::MakeSend(destination, callbackId, command);
    }
    catch (const qxstd::CException& e)
    {
        qxhelper::LogException(L"SecureNetwork::SendBCommand", e);
        FailPending(callbackId, qxencrypt::SecureNetworkErrorCode::InvalidParameters);
        return;
    }

    const InterProcessPtr ipc = GetInterProcess();
    if (!ipc)
    {
        qxhelper::LogMessage(L"SecureNetwork::SendBCommand(): no IPC object, command not sent",
                             qxhelper::LogLevelWarning);
        FailPending(callbackId, qxencrypt::SecureNetworkErrorCode::Shutdown);
        return;
    }
    if (SendToService(ipc, send) == 0)
    {
        qxhelper::LogMessage(L"SecureNetwork::SendBCommand(): the IPC link refused the command",
                             qxhelper::LogLevelWarning);
        FailPending(callbackId, qxencrypt::SecureNetworkErrorCode::CouldNotConnect);
    }
}

void SecureNetwork::FailPending(std::uint32_t callbackId, int secureNetworkError)
{
    m_pending.Resolve(callbackId,
                      [secureNetworkError](AcknowledgeCallback& callback)
                      {
                          if (callback)
                              callback(SecureNetworkError(secureNetworkError), qxhelper::BCommand());
                      });
}

void SecureNetwork::HandleAcknowledge(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return;

    // Without a well-formed id the acknowledgement cannot be matched; the
    // send it belongs to fails by its time-out instead of a wrong one
    // completing as id 0.
    const auto callbackIdParam = command->GetParamValue<std::uint32_t>(wire::ParamAckCallbackId);
    if (callbackIdParam.first == 0)
    {
        qxhelper::LogMessage(L"SecureNetwork::HandleAcknowledge: acknowledgement without a callback id ignored",
                             qxhelper::LogLevelError);
        return;
    }
    const std::uint32_t callbackId = callbackIdParam.second;

    boost::system::error_code error;
    const auto valueParam = command->GetParamValue<std::int32_t>(wire::ParamAckErrorValue);
    const std::int32_t value = valueParam.second;
    const std::string categoryName = command->GetParamByteString(wire::ParamAckErrorCategory).second;
    try
    {
        error = qxclientbase::MakeErrorCodeByName(value, categoryName);
    }
    catch (const qxclientbase::CategoryParseError& e)
    {
        qxhelper::LogException(L"SecureNetwork::HandleAcknowledge", e);
        // An error value in a category this program does not know is still
        // an error; only 0 says success.
        if (value != 0)
            error = SecureNetworkError(qxencrypt::SecureNetworkErrorCode::InvalidResponse);
    }
    // An error value of the wrong size would otherwise read as 0, success.
    if (command->HasParam(wire::ParamAckErrorValue) && valueParam.first == 0)
    {
        qxhelper::LogMessage(L"SecureNetwork::HandleAcknowledge: malformed error value", qxhelper::LogLevelError);
        error = SecureNetworkError(qxencrypt::SecureNetworkErrorCode::InvalidResponse);
    }

    // An acknowledgement without an answer (absent or empty parameter 1)
    // still carries its outcome; one whose answer does not parse is an
    // invalid response.
    qxhelper::BCommand answer;
    if (std::get<0>(command->GetParam(wire::ParamAckAnswer)) != 0 &&
        !ParseExactly(*command, wire::ParamAckAnswer, answer))
    {
        qxhelper::LogFormat(boost::wformat(L"SecureNetwork::HandleAcknowledge: malformed answer for callback id %1%") %
                                callbackId,
                            qxhelper::LogLevelError);
        answer = qxhelper::BCommand();
        error = SecureNetworkError(qxencrypt::SecureNetworkErrorCode::InvalidResponse);
    }

    m_pending.Resolve(callbackId,
                      [&error, &answer](AcknowledgeCallback& callback)
                      {
                          if (callback)
                              callback(error, answer);
                      });
}

std::shared_ptr<NetworkCallbackHandleBaseInterface> SecureNetwork::RegisterBCommandCallback(std::uint8_t commandClass,
                                                                                            CommandHandler handler)
{
    const boost::uuids::uuid registrationId = qxhelper::GenerateRandomUuid();
    qxhelper::BCommand registration = wire::MakeRegistration(registrationId, commandClass);
    if (qxhelper::GetLogLevel() <= qxhelper::LogLevelVerbose)
        qxhelper::LogFormat(boost::wformat(L"SecureNetwork::RegisterBCommandCallback(): CC: %1%, RegistrationID: %2%") %
                                static_cast<unsigned>(commandClass) % qxhelper::UuidToString(registrationId, 2),
                            qxhelper::LogLevelVerbose);

    const InterProcessWeakPtr weakIpc = GetInterProcessWeak();
    if (SendToService(weakIpc.lock(), registration) == 0)
        return nullptr;

    const std::shared_ptr<Signal> signal = m_registrations.FindOrCreate(registrationId);
    const boost::signals2::connection connection = signal->connect(std::move(handler));
    return std::make_shared<NetworkCallbackHandle>(
        registrationId, connection, [weakIpc](qxhelper::BCommand& command) { SendToService(weakIpc.lock(), command); });
}

void SecureNetwork::HandleBCmdCallback(const qxhelper::BCommandPtr& command)
{
    if (!command)
        return;

    const auto registrationParam = command->GetParamUUID(wire::ParamRegistrationId);
    const boost::uuids::uuid registrationId =
        registrationParam.first != 0 ? registrationParam.second : boost::uuids::nil_uuid();

    // Without its envelope a forwarded command has no answer id to answer
    // to and nothing to hand on.
    qxhelper::BCommand envelope;
    if (!ParseExactly(*command, wire::ParamForwardedEnvelope, envelope))
    {
        qxhelper::LogFormat(
            boost::wformat(L"SecureNetwork::HandleBCmdCallback(): missing or malformed envelope, RegistrationID: %1%") %
                qxhelper::UuidToString(registrationId, 2),
            qxhelper::LogLevelError);
        return;
    }

    qxencrypt::SecureNetworkData record;
    record.firstRoutingValue = ReadEnvelopeU32(envelope, wire::ParamEnvelopeFirstRouting);
    record.secondRoutingValue = ReadEnvelopeU32(envelope, wire::ParamEnvelopeSecondRouting);
    record.thirdRoutingValue = ReadEnvelopeU32(envelope, wire::ParamEnvelopeThirdRouting);
    if (!ParseExactly(envelope, wire::ParamEnvelopeCommand, record.payload))
        record.payload = qxhelper::BCommand();
    const std::uint32_t answerId = ReadEnvelopeU32(envelope, wire::ParamEnvelopeAnswerId);
    const std::uint8_t commandClass = record.payload.GetCommandClass();

    // The answer goes out through the IPC object of the moment of receipt,
    // also when a handler acknowledges after this object is gone.
    const InterProcessWeakPtr weakIpc = GetInterProcessWeak();
    record.acknowledgement = qxhelper::CRCmdAck::Create(
        [answerId, registrationId, commandClass,
         weakIpc](const boost::shared_ptr<qxhelper::CRCmdAck::TContent>& content)
        {
            if (content->result == wire::ResultNotHandled)
                qxhelper::LogFormat(
                    boost::wformat(L"SecureNetwork::HandleBCmdCallback(): Not handled, RegistrationID: %1%, CC: %2%") %
                        qxhelper::UuidToString(registrationId, 2) % static_cast<unsigned>(commandClass),
                    qxhelper::LogLevelWarning);
            qxhelper::BCommand answer = wire::MakeAnswer(answerId, content->result, content->data);
            SendToService(weakIpc.lock(), answer);
        });

    if (const std::shared_ptr<Signal> signal = m_registrations.Find(registrationId))
    {
        try
        {
            (*signal)(record);
        }
        catch (const std::exception& e)
        {
            // The answer still goes out: with the handler's result when it
            // acknowledged, else as not handled when the record is dropped.
            qxhelper::LogException(L"SecureNetwork::HandleBCmdCallback", e);
        }
    }
}

std::shared_ptr<SecureNetwork::Signal> SecureNetwork::RegistrationTable::FindOrCreate(
    const boost::uuids::uuid& registrationId)
{
    qxhelper::MutexLock lock(m_mutex);
    std::shared_ptr<Signal>& signal = m_signals[registrationId];
    if (!signal)
        signal = std::make_shared<Signal>();
    return signal;
}

std::shared_ptr<SecureNetwork::Signal> SecureNetwork::RegistrationTable::Find(
    const boost::uuids::uuid& registrationId) const
{
    qxhelper::MutexLock lock(m_mutex);
    const auto found = m_signals.find(registrationId);
    return found == m_signals.end() ? nullptr : found->second;
}

} // namespace qxinterprocessbase

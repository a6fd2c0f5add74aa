#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/uuid/uuid.hpp>

#include "foundation/commands/BCommand.h"
#include "foundation/locks/Mutex.h"
#include "ipc/link/IInterProcessBase.h"
#include "ipc/link/LinkWire.h"

namespace qxconfiguration
{

using FeatureID = std::uint32_t;

// The name of a decision-data key in log lines; unknown keys read "Invalid".
std::wstring GetDecisionDataKeyName(std::uint32_t key);

// A keyed value the configuration handler bases its decisions on.
struct DecisionDataValue
{
    // A DecisionDataValueType.
    std::int32_t type = DecisionDataValueType_UnsignedInteger;
    std::uint32_t number = 0;
    std::string text;

    static DecisionDataValue Number(std::uint32_t value)
    {
        return DecisionDataValue{DecisionDataValueType_UnsignedInteger, value, {}};
    }
    static DecisionDataValue Text(std::string value)
    {
        return DecisionDataValue{DecisionDataValueType_Utf8String, 0, std::move(value)};
    }
};

// One component's registration for a feature: it lasts as long as this
// object. Destroying it disconnects the component's values callback and
// withdraws the feature at the handler when it was the last registration.
class FeatureRegistration
{
public:
    FeatureRegistration(boost::signals2::connection connection, std::function<void()> unregister);
    virtual ~FeatureRegistration();

    FeatureRegistration(const FeatureRegistration&) = delete;
    FeatureRegistration& operator=(const FeatureRegistration&) = delete;

private:
    boost::signals2::scoped_connection m_connection;
    std::function<void()> m_unregister;
};

using RegistrationCallback = std::function<void(const std::shared_ptr<FeatureRegistration>&)>;
using ValuesCallback = std::function<void(const std::vector<qxhelper::ByteArrayTuple>&)>;

class IConfigurationHub
{
public:
    virtual ~IConfigurationHub() = default;

    // The registration callback runs before this returns and receives the
    // registration the caller keeps.
    virtual void RegisterFeature(FeatureID feature, const RegistrationCallback& registrationCallback,
                                 const ValuesCallback& valuesCallback) = 0;
    virtual void SetDecisionDataValue(const std::map<std::uint32_t, DecisionDataValue>& values) = 0;
    virtual void ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) = 0;
    // A received Control 110.
    virtual void HandleIPCResponse(const qxhelper::BCommand& command) = 0;
    virtual void SendToConfigurationHandler(qxhelper::BCommand& command,
                                            const qxinterprocessbase::AnswerCallback& callback) = 0;
};

// Keeps the features components registered for and hands each push of the
// configuration handler to the components of its feature. The transport is
// left to the derived class. Always held by a shared pointer.
class ConfigurationHub : public IConfigurationHub, public std::enable_shared_from_this<ConfigurationHub>
{
public:
    void RegisterFeature(FeatureID feature, const RegistrationCallback& registrationCallback,
                         const ValuesCallback& valuesCallback) override;
    void HandleIPCResponse(const qxhelper::BCommand& command) override;

    // The link has been (re)initialized: the handler has forgotten every
    // registration, so each live feature is announced again under its id.
    void HandleIPCConnect();

    // The id a feature is registered under; nil when it has none.
    boost::uuids::uuid GetRegistrationId(FeatureID feature);

    // How long an answer to a command of the hub is waited for (seconds,
    // at least 1). A handler that never answers an announcement would
    // otherwise leave one pending callback behind per connection.
    void SetAnswerTimeoutSeconds(std::uint32_t seconds);
    std::uint32_t GetAnswerTimeoutSeconds() const { return m_answerTimeoutSeconds.load(); }
    static constexpr std::uint32_t DefaultAnswerTimeoutSeconds = 30;

protected:
    ConfigurationHub() = default;

    // Builds the inner commands of action 1 and sends it.
    void SetDecisionDataValueInternal(std::uint32_t sessionId,
                                      const std::map<std::uint32_t, DecisionDataValue>& values);

private:
    using FeatureSignal = boost::signals2::signal<void(const std::vector<qxhelper::ByteArrayTuple>&)>;

    void AnnounceFeature(FeatureID feature, const boost::uuids::uuid& id);
    void UnregisterFeature(FeatureID feature);
    static void HandleRegistrationResponse(qxclientbase::BCommandCallback::CallbackResult result, FeatureID feature);

    std::atomic<std::uint32_t> m_answerTimeoutSeconds{DefaultAnswerTimeoutSeconds};
    // The hub mutex: it guards both maps.
    qxhelper::Mutex m_mutex;
    std::map<FeatureID, std::shared_ptr<FeatureSignal>> m_featureSignals QX_GUARDED_BY(m_mutex);
    std::map<FeatureID, boost::uuids::uuid> m_registrationIds QX_GUARDED_BY(m_mutex);
};

// The hub of an IPC object: its transport is the object that creates it
// (InterProcessBase::GetConfigurationHub), held weakly and seen only as the
// link it sends through.
class InterProcessConfigurationHub : public ConfigurationHub
{
public:
    // ownProcessType goes into every command as parameter 2.
    static std::shared_ptr<InterProcessConfigurationHub> Create(
        std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc, std::uint32_t ownProcessType);

    void SetDecisionDataValue(const std::map<std::uint32_t, DecisionDataValue>& values) override;
    void ClearDecisionDataValue(const std::vector<std::uint32_t>& keys) override;
    // Adds 2 = own process type and 3 = session id and sends the command to
    // the router; an answer is waited for at most the answer time-out.
    void SendToConfigurationHandler(qxhelper::BCommand& command,
                                    const qxinterprocessbase::AnswerCallback& callback) override;

protected:
    InterProcessConfigurationHub() = default;
    InterProcessConfigurationHub(std::weak_ptr<qxinterprocessbase::IInterProcessBase> ipc,
                                 std::uint32_t ownProcessType);

private:
    std::weak_ptr<qxinterprocessbase::IInterProcessBase> m_ipc;
    std::uint32_t m_ownProcessType = 0;
};

} // namespace qxconfiguration

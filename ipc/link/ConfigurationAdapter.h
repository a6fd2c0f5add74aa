#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/variant.hpp>

#include "foundation/text/ByteArrayTuple.h"
#include "foundation/threads/IIOService.h"
#include "foundation/locks/Mutex.h"
#include "ipc/link/ConfigurationHub.h"

namespace qxconfiguration
{

// Value types a component declares for the value ids of its feature.
enum ConfigurationValueType : std::uint32_t
{
    ValueType_ByteArray = 1,
    ValueType_Bool = 2,
    ValueType_Integer = 3,
    ValueType_String = 4,
};

// One pushed value with its type; type 0 marks a record that did not parse,
// an undeclared id or a value that does not fit its type.
struct ConfigurationValue
{
    boost::variant<boost::blank, qxhelper::ByteArrayTuple, bool, std::int32_t, std::string> value;
    std::int32_t type = 0;

    bool IsValid() const { return type != 0; }
};

// Base of a component that consumes one feature: registers for it, turns
// each push into typed values by the types the derived class declares, keeps
// the last push and runs the derived class's handler after each one.
class ConfigurationAdapter : public std::enable_shared_from_this<ConfigurationAdapter>
{
public:
    // ioService runs the values handler and must not be null.
    ConfigurationAdapter(FeatureID feature, std::shared_ptr<IConfigurationHub> hub,
                         std::shared_ptr<qxhelper::IIOService> ioService);
    virtual ~ConfigurationAdapter();

    ConfigurationAdapter(const ConfigurationAdapter&) = delete;
    ConfigurationAdapter& operator=(const ConfigurationAdapter&) = delete;

    // Value id -> value type of the feature's records.
    virtual std::map<std::uint32_t, std::uint32_t> GetValueTypes() = 0;

    // Called once by the derived class after construction (it needs the
    // object held by a shared pointer).
    void RegisterFeature();
    void SetValuesHandler(std::function<void()> handler);
    // A copy of the value of the last push; invalid when the id had none.
    ConfigurationValue GetValue(std::uint32_t valueId);

    FeatureID GetFeature() const { return m_feature; }
    bool IsRegistered();

private:
    void OnValues(const std::vector<qxhelper::ByteArrayTuple>& records);

    const FeatureID m_feature;
    const std::shared_ptr<IConfigurationHub> m_hub;
    qxhelper::Mutex m_registrationMutex;
    std::shared_ptr<FeatureRegistration> m_registration QX_GUARDED_BY(m_registrationMutex);
    qxhelper::Mutex m_valuesMutex;
    std::map<std::uint32_t, ConfigurationValue> m_values QX_GUARDED_BY(m_valuesMutex);
    qxhelper::Mutex m_handlerMutex;
    std::function<void()> m_valuesHandler QX_GUARDED_BY(m_handlerMutex);
    const std::shared_ptr<qxhelper::IIOService> m_ioService;
};

} // namespace qxconfiguration

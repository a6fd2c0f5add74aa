/*
 * Holds the latest configuration values of one feature, as received from the hub. RegisterFeature
 * gives the hub two callbacks: one stores the registration, the other leads to OnValues, which
 * decodes the records by their declared types, replaces the whole map and posts the values handler
 * to the io service. GetValue answers from that map. Registration, values and handler each have
 * their own mutex, and no two are held together.
 */
#include "ipc/link/ConfigurationAdapter.h"

#include <cstring>

#include "foundation/commands/BCommand.h"
#include "foundation/text/CException.h"
#include "foundation/locks/MutexLock.h"
#include "ipc/link/LinkWire.h"

namespace qxconfiguration
{
namespace
{
namespace Wire = qxinterprocessbase::ConfigurationHubWire;

// The value of a record by its declared type; invalid when it does not fit.
ConfigurationValue ReadValue(const qxhelper::BCommand& record, std::uint32_t type)
{
    // The type is set only at the very end, so each early return hands back a value whose type is
    // still the default.
    ConfigurationValue out;
    switch (type)
    {
    case ValueType_ByteArray:
        out.value = record.GetParam(Wire::ParamValue);
        break;
    case ValueType_Bool: {
        const auto value = record.GetParamValue<bool>(Wire::ParamValue);
        // The first member must equal the size of the declared type, 1 for a bool and 4 for an
        // integer below; any other size is refused rather than converted.
        if (value.first != 1)
            return out;
        out.value = value.second;
        break;
    }
    case ValueType_Integer: {
        const auto value = record.GetParamValue<std::int32_t>(Wire::ParamValue);
        if (value.first != 4)
            return out;
        out.value = value.second;
        break;
    }
    case ValueType_String: {
        const qxhelper::ByteArrayTuple bytes = record.GetParam(Wire::ParamValue);
        const std::uint64_t length = std::get<0>(bytes);
        // The length comes from the tuple, so zero bytes inside the text are kept and no
        // terminator is needed. An empty parameter gives a valid empty string without touching the
        // pointer.
        out.value = length == 0 ? std::string()
                                : std::string(reinterpret_cast<const char*>(std::get<1>(bytes).get()), length);
        break;
    }
    default:
        return out;
    }
    out.type = static_cast<std::int32_t>(type);
    return out;
}
} // namespace

ConfigurationAdapter::ConfigurationAdapter(FeatureID feature, std::shared_ptr<IConfigurationHub> hub,
                                           std::shared_ptr<qxhelper::IIOService> ioService)
    : m_feature(feature), m_hub(std::move(hub)), m_ioService(std::move(ioService))
{
    // OnValues posts to the io service without a check, so a missing one is refused here. A
    // missing hub is accepted and makes RegisterFeature do nothing.
    if (!m_ioService)
        throw qxstd::CException(std::string("ConfigurationAdapter: no io service"));
}

ConfigurationAdapter::~ConfigurationAdapter() = default;

void ConfigurationAdapter::RegisterFeature()
{
    if (!m_hub)
        return;
    // The adapter must already be owned by a shared_ptr, otherwise this pointer is empty and both
    // callbacks do nothing. Being weak, it lets the adapter go away while the hub still holds the
    // callbacks.
    std::weak_ptr<ConfigurationAdapter> weak = weak_from_this();
    m_hub->RegisterFeature(
        m_feature,
        [weak](const std::shared_ptr<FeatureRegistration>& registration) {
            if (auto self = weak.lock())
            {
                qxhelper::MutexLock lock(self->m_registrationMutex);
                self->m_registration = registration;
            }
        },
        [weak](const std::vector<qxhelper::ByteArrayTuple>& records) {
            if (auto self = weak.lock())
                self->OnValues(records);
        });
}

bool ConfigurationAdapter::IsRegistered()
{
    qxhelper::MutexLock lock(m_registrationMutex);
    return m_registration != nullptr;
}

void ConfigurationAdapter::SetValuesHandler(std::function<void()> handler)
{
    qxhelper::MutexLock lock(m_handlerMutex);
    m_valuesHandler = std::move(handler);
}

ConfigurationValue ConfigurationAdapter::GetValue(std::uint32_t valueId)
{
    qxhelper::MutexLock lock(m_valuesMutex);
    auto found = m_values.find(valueId);
    // Returns a copy, which stays valid when OnValues replaces the map. An unknown id gives a
    // default-constructed value.
    return found == m_values.end() ? ConfigurationValue() : found->second;
}

void ConfigurationAdapter::OnValues(const std::vector<qxhelper::ByteArrayTuple>& records)
{
    const std::map<std::uint32_t, std::uint32_t> types = GetValueTypes();
    std::map<std::uint32_t, ConfigurationValue> values;
    for (const qxhelper::ByteArrayTuple& bytes : records)
    {
        std::uint32_t id = 0;
        ConfigurationValue value;
        qxhelper::BCommand record;
        if (record.TryDeserialize(bytes) && record.GetCommandClass() == Wire::ValueRecordClass &&
            record.GetCommandType() == Wire::ValueRecordType)
        {
            const auto readId = record.GetParamValue<std::uint32_t>(Wire::ParamValueId);
            id = readId.second;
            // An id without a declared type is still entered, with a default value, so GetValue
            // answers for it as for an unknown id.
            auto declared = types.find(id);
            if (declared != types.end())
                value = ReadValue(record, declared->second);
        }
        // The first record of an id wins.
        values.emplace(id, std::move(value));
    }
    {
        qxhelper::MutexLock lock(m_valuesMutex);
        // Replaces the whole set: an id absent from the new records is gone afterwards. The old
        // values end up in the local map and are destroyed after the lock is released.
        m_values.swap(values);
    }
    std::function<void()> handler;
    {
        qxhelper::MutexLock lock(m_handlerMutex);
        // Copied so that the handler is posted without the mutex held. The new map is already in
        // place by then, so a handler that calls GetValue sees these values or later ones.
        handler = m_valuesHandler;
    }
    if (handler)
        m_ioService->Post(std::move(handler));
}

} // namespace qxconfiguration

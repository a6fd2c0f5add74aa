/*
 * Declares the in-memory part of a settings domain: a map from setting name to value behind one
 * mutex, plus a name, UUID, type and priority fixed at construction. Derived domains reach the map
 * through the public operations, since it is private.
 */
#pragma once

#include <map>

#include "foundation/locks/Mutex.h"
#include "settings/core/ISettingsDomain.h"

namespace qxhelper
{

class SettingsDomainBase : public ISettingsDomain
{
public:
    SettingsDomainBase(std::int32_t type, const std::string& name, std::int32_t priority,
                       const boost::uuids::uuid& uuid);

    void SetValue(const std::wstring& name, const PropertyValue& value) override;
    PropertyValue GetValue(const std::wstring& name) override;
    std::string GetName() override;
    std::int32_t GetType() override;
    std::int32_t GetPriority() override;
    boost::uuids::uuid GetUUID() override;
    bool IsEmpty() override;
    std::wstring Dump(bool withValues, const NameFilter& filter) override;
    void ForEachValue(const ValueVisitor& visitor, bool lock) override;

    // The text a dump shows for a value.
    static std::wstring ValueText(const PropertyValue& value);

private:
    Mutex m_valueLock;
    std::map<std::wstring, PropertyValue> m_values QX_GUARDED_BY(m_valueLock);
    // These four are const, so they can be read without m_valueLock, and objects of this class
    // cannot be assigned.
    const std::string m_name;
    const boost::uuids::uuid m_uuid;
    const std::int32_t m_type;
    const std::int32_t m_priority;
};

} // namespace qxhelper

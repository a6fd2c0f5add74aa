#pragma once

#include <map>
#include <memory>
#include <vector>

#include "foundation/locks/Mutex.h"
#include "settings/core/ISettingsDomainPersistent.h"
#include "settings/core/Property.h"
#include "settings/core/SettingsDomainBase.h"

namespace qxhelper
{

// The registry of properties under a settings object: answers reads from the
// domains (enforced, then persistent, then defaults), carries out changes
// through the persistent domain and fires the change signals. Must be owned
// by a shared pointer.
class PropertyHandler : public std::enable_shared_from_this<PropertyHandler>
{
public:
    using Connection = boost::signals2::connection;
    using ModifySetHandler = std::function<bool(const std::wstring&, const PropertyValue&, const Property::Continuation&)>;
    using ValueHandler = std::function<void(const std::wstring&, const PropertyValue&)>;
    using IntHandler = std::function<void(const std::wstring&, std::int32_t)>;
    using BoolHandler = std::function<void(const std::wstring&, bool)>;
    using StringHandler = std::function<void(const std::wstring&, std::wstring)>;
    using PropertyVisitor = std::function<void(const std::wstring&, PropertyFlags, const PropertyValue&)>;

    // settingsType and option go to the persistent domain.
    PropertyHandler(PropertyFlags settingsType, std::int32_t option);
    virtual ~PropertyHandler();

    // Registers (or replaces, dropping its handlers) a property and gives the
    // default domain its default value. Only while the owner is being built.
    void AddProperty(const std::wstring& key, const PropertyValue& defaultValue, PropertyFlags descriptor);
    virtual void SetPropertyFlags(const std::wstring& key, PropertyFlags descriptor);
    PropertyFlags GetPropertyFlags(const std::wstring& key) const;
    bool IsPropertyRegistered(const std::wstring& key) const;

    PropertyValue GetValue(const std::wstring& key);
    PropertyValue GetDefaultValue(const std::wstring& key);
    // Strict typed reads: a value of another type (or none) is logged and
    // read as the type's zero value.
    std::int32_t GetInt(const std::wstring& key);
    std::int64_t GetInt64(const std::wstring& key);
    double GetDouble(const std::wstring& key);
    std::wstring GetString(const std::wstring& key);
    bool GetBool(const std::wstring& key);
    ByteArrayTuple GetByteArrayPtrTuple(const std::wstring& key);

    bool IsEnforced(const std::wstring& key);
    bool HasEnforcedDomains();

    void SetPropertyValueInStorage(const std::wstring& key, const PropertyValue& value,
                                   const std::shared_ptr<StorageInterface>& storage, PropertyFlags settingsType,
                                   bool noSave, PropertyChangedBy changedBy);
    void SetPropertyValue(const std::wstring& key, const PropertyValue& value, bool noSave,
                          PropertyChangedBy changedBy);
    bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, PropertyFlags mask);
    void SetStorage(const std::shared_ptr<StorageInterface>& storage);
    void ForEachProperty(const PropertyVisitor& visitor, bool lockEach);

    std::wstring GetSettingsTypeName();
    std::string GetNonDefaultDomainName();

    Connection ConnectModifySet(const std::wstring& key, const ModifySetHandler& handler);
    Connection ConnectValueChanged(const std::wstring& key, const ValueHandler& handler, bool callNow);
    Connection ConnectIntChanged(const std::wstring& key, const IntHandler& handler, bool callNow);
    Connection ConnectBoolChanged(const std::wstring& key, const BoolHandler& handler, bool callNow);
    Connection ConnectStringChanged(const std::wstring& key, const StringHandler& handler, bool callNow);
    Connection ConnectEnforcedChanged(const std::wstring& key, const BoolHandler& handler, bool callNow);

    // Domains beyond the two built in; none of this system's own code adds any.
    void AddEnforcedDomain(const std::shared_ptr<ISettingsDomain>& domain);

    std::shared_ptr<ISettingsDomain> GetDefaultDomain() const { return m_defaultDomain; }
    std::shared_ptr<ISettingsDomainPersistent> GetPersistentDomain() const { return m_persistentDomain; }

private:
    std::shared_ptr<Property> Lookup(const std::wstring& key) const;
    std::size_t CountDefaultDomainsHolding(const std::wstring& key);
    void FireChanged(Property& property, const std::wstring& key, const PropertyValue& value);
    void Store(const std::wstring& key, const PropertyValue& value, const std::shared_ptr<StorageInterface>& storage,
               PropertyFlags settingsType, bool noSave, PropertyChangedBy changedBy);

    // The name of the first domain that is neither unnamed nor the built-in
    // defaults; empty when there is none.
    static std::string FirstNamedDomain(const std::vector<std::shared_ptr<ISettingsDomain>>& domains);

    // Filled while the owner is being built and only read afterwards.
    std::map<std::wstring, std::shared_ptr<Property>> m_properties;
    Mutex m_defaultListLock;
    std::vector<std::shared_ptr<ISettingsDomain>> m_defaultDomains QX_GUARDED_BY(m_defaultListLock);
    Mutex m_enforcedListLock;
    std::vector<std::shared_ptr<ISettingsDomain>> m_enforcedDomains QX_GUARDED_BY(m_enforcedListLock);
    std::shared_ptr<SettingsDomainBase> m_defaultDomain;
    std::shared_ptr<ISettingsDomainPersistent> m_persistentDomain;
};

} // namespace qxhelper

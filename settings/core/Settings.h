/*
 * Puts the ISettings interface in front of a single PropertyHandler, to which nearly all calls go.
 * Little state is kept here: the name, the loaded flag, the converter list, and the cached client
 * ID and version, each cache with its own mutex. The caches are refreshed by the handler's change
 * signals, so their getters do not go through the handler. Derived classes reach the handler
 * itself through GetPropertyHandler.
 */
#pragma once

#include <memory>

#include "foundation/locks/Mutex.h"
#include "settings/core/ISettings.h"
#include "settings/core/PropertyHandler.h"

namespace qxhelper
{

// The settings object: a property handler with the base properties every
// settings object has, the logger bound to its logging settings, two cached
// values, settings received from the device service, and a converter chain.
class Settings : public ISettings, public ISettingsConverter
{
public:
    // settingsType (1 machine, 2 user) and option go to the persistent domain.
    // The built-in converter runs before the given ones.
    Settings(const std::wstring& name, PropertyFlags settingsType,
             const std::vector<std::shared_ptr<ISettingsConverter>>& converters, std::int32_t option);
    ~Settings() override;

    // The connect methods return the handler's connection as it is and keep no copy, so ending it
    // early is up to the caller.
    Connection ConnectModifySet(const std::wstring& key, const ModifySetHandler& handler) override;
    Connection ConnectValueChanged(const std::wstring& key, const ValueHandler& handler, bool callNow) override;
    Connection ConnectIntChanged(const std::wstring& key, const IntHandler& handler, bool callNow) override;
    Connection ConnectBoolChanged(const std::wstring& key, const BoolHandler& handler, bool callNow) override;
    // Bad commands are dropped inside, and the caller gets no return value or exception that tells
    // it so.
    void ApplySettingsCommand(const BCommand& command) override;
    // Meant to be called once per object, since each call connects the whole set of logging
    // handlers again.
    void ConnectLogging() override;
    Connection ConnectStringChanged(const std::wstring& key, const StringHandler& handler, bool callNow) override;
    Connection ConnectEnforcedChanged(const std::wstring& key, const BoolHandler& handler, bool callNow) override;
    PropertyValue GetDefaultValue(const std::wstring& key) override;
    PropertyFlags GetPropertyFlags(const std::wstring& key) override;
    PropertyValue GetValue(const std::wstring& key) override;
    std::wstring GetString(const std::wstring& key) override;
    std::int32_t GetInt(const std::wstring& key) override;
    std::int64_t GetInt64(const std::wstring& key) override;
    double GetDouble(const std::wstring& key) override;
    bool GetBool(const std::wstring& key) override;
    ByteArrayTuple GetByteArrayPtrTuple(const std::wstring& key) override;
    std::vector<std::int32_t> GetIntVector(const std::wstring& key) override;
    std::vector<std::int64_t> GetInt64Vector(const std::wstring& key) override;
    std::vector<std::wstring> GetStringVector(const std::wstring& key) override;
    std::vector<bool> GetBoolVector(const std::wstring& key) override;
    std::vector<ByteArrayTuple> GetByteArrayVector(const std::wstring& key) override;
    bool IsPropertyRegistered(const std::wstring& key) override;
    bool IsEnforced(const std::wstring& key) override;
    void ForEachProperty(const PropertyVisitor& visitor, bool lockEach) override;
    std::wstring GetSettingsTypeName() override;
    std::int32_t GetClientID() override;
    std::wstring GetVersion() override;
    std::string GetNonDefaultDomainName() override;
    bool HasEnforcedDomains() override;
    // Only zero or non-zero matters in flag; it goes on to the handler as a bool.
    void SetValue(const std::wstring& key, const PropertyValue& value, std::uint8_t flag,
                  PropertyChangedBy changedBy) override;
    void ReceivedSetPropertyContainer(const SettingsIPCContainer& container) override;
    std::vector<ConvertedProperty> ConvertProperty(const std::wstring& key, const PropertyValue& value,
                                                   std::uint8_t flag) override;
    std::vector<ConvertedProperty> ConvertProperty(const std::wstring& key, const PropertyValue& value,
                                                   std::uint8_t flag, const boost::any& extra) override;

    // The converter entry, as seen through ISettingsConverter.
    std::vector<ConvertedProperty> Convert(const std::wstring& oldName, const PropertyValue& value,
                                           std::uint8_t flag) override;
    std::vector<ConvertedProperty> Convert(const std::wstring& oldName, const PropertyValue& value,
                                           std::uint8_t flag, const boost::any& extra) override;

    // Adds to the base set, which the constructor has already registered by the time a caller can
    // get here.
    void AddProperty(const std::wstring& key, const PropertyValue& defaultValue, PropertyFlags descriptor);
    bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, PropertyFlags mask);
    void SetStorage(const std::shared_ptr<StorageInterface>& storage);
    void SetValueInStorage(const std::wstring& key, const PropertyValue& value, std::uint8_t flag,
                           PropertyFlags settingsType, const std::shared_ptr<StorageInterface>& storage,
                           PropertyChangedBy changedBy);

    // Returns a reference into this object, so it must not be kept longer than the object. The
    // name does not change after construction.
    const std::wstring& GetName() const { return m_name; }
    bool IsLoaded() const { return m_loaded; }

protected:
    // A copy of this pointer must not outlive the object, because the handlers connected by the
    // constructor and by ConnectLogging capture this.
    const std::shared_ptr<PropertyHandler>& GetPropertyHandler() const { return m_handler; }

private:
    void RegisterBaseProperties();
    void RefreshClientID();
    void RefreshVersion();

    // Created in the constructor and not replaced afterwards, so the methods use it without a null
    // check.
    std::shared_ptr<PropertyHandler> m_handler;
    std::wstring m_name;
    // Covers the cached client ID alone. No method holds this lock and m_versionLock together, so
    // there is no locking order to keep.
    qxhelper::Mutex m_clientIDLock;
    std::int32_t m_clientID QX_GUARDED_BY(m_clientIDLock) = 0;
    qxhelper::Mutex m_versionLock;
    std::wstring m_version QX_GUARDED_BY(m_versionLock);
    // Turns true at the first LoadFromStorage and is not reset.
    bool m_loaded = false;
    // Filled in the constructor and only read afterwards, so ConvertProperty walks it without a
    // lock. The order matters, as the first converter with an answer wins.
    std::vector<std::shared_ptr<ISettingsConverter>> m_converters;
};

} // namespace qxhelper

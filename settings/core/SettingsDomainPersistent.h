/*
 * Declares the settings domain that is backed by a storage. It joins the value map of
 * SettingsDomainBase with the persistent interface and adds an origin for each changed name.
 * LoadFromStorage brings stored values in, and SetPropInternal takes changes to memory and, where
 * its conditions allow, to the storage.
 */
#pragma once

#include <map>

#include "foundation/locks/Mutex.h"
#include "settings/core/ISettingsDomainPersistent.h"
#include "settings/core/SettingsDomainBase.h"

namespace qxhelper
{

class SettingsDomainPersistent : public SettingsDomainBase, public ISettingsDomainPersistent
{
public:
    // settingsType: 1 machine settings, 2 user settings. option is kept for the
    // owner and interpreted by no operation here.
    SettingsDomainPersistent(PropertyFlags settingsType, std::int32_t option);

    // The operations of both bases answer through the same implementation.
    void SetValue(const std::wstring& name, const PropertyValue& value) override;
    PropertyValue GetValue(const std::wstring& name) override;
    std::string GetName() override;
    std::int32_t GetType() override;
    std::int32_t GetPriority() override;
    boost::uuids::uuid GetUUID() override;
    bool IsEmpty() override;
    std::wstring Dump(bool withValues, const NameFilter& filter) override;
    void ForEachValue(const ValueVisitor& visitor, bool lock) override;

    // Works with the settingsType and storage passed in, not with m_settingsType and m_storage. A
    // value that does not match its type changes nothing; there is no return value, so the log is
    // the only sign of it.
    void SetPropInternal(const std::wstring& name, PropertyFlags descriptor, const PropertyValue& newValue,
                         const PropertyValue& currentValue, const PropertyValue& defaultValue, bool noSave,
                         std::size_t defaultDomainCount, PropertyFlags settingsType,
                         const std::shared_ptr<StorageInterface>& storage, PropertyChangedBy changedBy) override;
    // Answers false for a null storage. The handler supplies the names and descriptors to look up.
    bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, PropertyFlags mask,
                         const std::shared_ptr<PropertyHandler>& handler) override;
    void SetStorage(const std::shared_ptr<StorageInterface>& storage) override;
    std::shared_ptr<StorageInterface> GetStorage() override;
    PropertyFlags GetSettingsType() override;
    // Answers ChangedByUser for a name that has no recorded origin.
    PropertyChangedBy GetChangedBy(const std::wstring& name) override;
    void SetChangedBy(const std::wstring& name, PropertyChangedBy changedBy) override;

    std::int32_t GetOption() const { return m_option; }

private:
    void LoadProperty(StorageInterface& storage, const std::wstring& name, PropertyFlags descriptor,
                      PropertyFlags mask);
    bool MachineFileHolds(const std::wstring& name, PropertyFlags descriptor, const PropertyValue& value);

    // Guards the origins alone; the values have their own private lock in the base class.
    Mutex m_changedByLock;
    std::map<std::wstring, PropertyChangedBy> m_changedBy QX_GUARDED_BY(m_changedByLock);
    const PropertyFlags m_settingsType;
    const std::int32_t m_option;
    // Shared with whoever handed it over; null until SetStorage or LoadFromStorage provides one.
    std::shared_ptr<StorageInterface> m_storage;
};

} // namespace qxhelper

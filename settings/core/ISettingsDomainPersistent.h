#pragma once

#include <memory>

#include "foundation/properties/PropertyFlags.h"
#include "settings/core/ISettingsDomain.h"
#include "settings/storage/StorageInterface.h"

namespace qxhelper
{

class PropertyHandler;

// The domain that holds what was loaded from the settings files and every
// value set at run time, and decides per change whether the storage is
// written, cleaned or left alone.
class ISettingsDomainPersistent : public ISettingsDomain
{
public:
    // Stores a change: writes or removes it in the storage when the rules
    // allow, then keeps the value in memory and records who changed it.
    // defaultDomainCount is the number of default domains holding the name.
    virtual void SetPropInternal(const std::wstring& name, PropertyFlags descriptor, const PropertyValue& newValue,
                                 const PropertyValue& currentValue, const PropertyValue& defaultValue, bool noSave,
                                 std::size_t defaultDomainCount, PropertyFlags settingsType,
                                 const std::shared_ptr<StorageInterface>& storage, PropertyChangedBy changedBy) = 0;
    // Loads every registered property of this domain's settings type that the
    // mask does not exclude; false when the storage is empty.
    virtual bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, PropertyFlags mask,
                                 const std::shared_ptr<PropertyHandler>& handler) = 0;
    virtual void SetStorage(const std::shared_ptr<StorageInterface>& storage) = 0;
    virtual std::shared_ptr<StorageInterface> GetStorage() = 0;
    virtual PropertyFlags GetSettingsType() = 0;
    virtual PropertyChangedBy GetChangedBy(const std::wstring& name) = 0;
    virtual void SetChangedBy(const std::wstring& name, PropertyChangedBy changedBy) = 0;
};

} // namespace qxhelper

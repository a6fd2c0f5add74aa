/*
 * Implements a settings domain that mirrors a storage: values live in the base class map, and a
 * second map records who changed each name. LoadFromStorage fills the value map from a storage,
 * one property at a time through the filters in LoadProperty. SetPropInternal goes the other way:
 * it decides whether a change is saved, removed from the storage or kept in memory alone, then
 * updates both maps. Storage exceptions of type CException are logged, and the in-memory state is
 * still updated. The remaining overrides forward to the base class.
 */
#include "settings/core/SettingsDomainPersistent.h"

#include <boost/format.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "foundation/logging/Log.h"
#include "foundation/system/ProcessInfo.h"
#include "foundation/text/CException.h"
#include "foundation/locks/MutexLock.h"
#include "foundation/version/Flavour.h"
#include "settings/core/PropertyHandler.h"
#include "settings/core/PropertyStorage.h"
#include "settings/storage/CStorageTextfile.h"

namespace qxhelper
{

SettingsDomainPersistent::SettingsDomainPersistent(PropertyFlags settingsType, std::int32_t option)
    : SettingsDomainBase(TypePersistent, "Persistent Domain", 0, boost::uuids::nil_uuid())
    , m_settingsType(settingsType)
    , m_option(option)
{
}

void SettingsDomainPersistent::SetValue(const std::wstring& name, const PropertyValue& value)
{
    SettingsDomainBase::SetValue(name, value);
}

PropertyValue SettingsDomainPersistent::GetValue(const std::wstring& name)
{
    return SettingsDomainBase::GetValue(name);
}

std::string SettingsDomainPersistent::GetName()
{
    return SettingsDomainBase::GetName();
}

std::int32_t SettingsDomainPersistent::GetType()
{
    return SettingsDomainBase::GetType();
}

std::int32_t SettingsDomainPersistent::GetPriority()
{
    return SettingsDomainBase::GetPriority();
}

boost::uuids::uuid SettingsDomainPersistent::GetUUID()
{
    return SettingsDomainBase::GetUUID();
}

bool SettingsDomainPersistent::IsEmpty()
{
    return SettingsDomainBase::IsEmpty();
}

void SettingsDomainPersistent::ForEachValue(const ValueVisitor& visitor, bool lock)
{
    SettingsDomainBase::ForEachValue(visitor, lock);
}

std::wstring SettingsDomainPersistent::Dump(bool withValues, const NameFilter& filter)
{
    // The base text is complete before m_changedByLock is taken, so this lock is not held during
    // the base call. The origins follow as a second section.
    std::wstring text = SettingsDomainBase::Dump(withValues, filter);
    MutexLock guard(m_changedByLock);
    for (const auto& [name, changedBy] : m_changedBy)
    {
        // An empty filter lets each name through; testing it first avoids calling an empty
        // std::function, which would throw.
        if (filter && !filter(name))
            continue;
        text += L"\t\t\t" + name + L": ";
        // Other origins leave the name with nothing after the colon.
        if (changedBy == ChangedByUser || changedBy == ChangedByLogic)
            text += PropertyChangedByText(changedBy);
        text += L"\n";
    }
    return text;
}

void SettingsDomainPersistent::SetStorage(const std::shared_ptr<StorageInterface>& storage)
{
    m_storage = storage;
}

std::shared_ptr<StorageInterface> SettingsDomainPersistent::GetStorage()
{
    return m_storage;
}

PropertyFlags SettingsDomainPersistent::GetSettingsType()
{
    return m_settingsType;
}

PropertyChangedBy SettingsDomainPersistent::GetChangedBy(const std::wstring& name)
{
    MutexLock guard(m_changedByLock);
    auto found = m_changedBy.find(name);
    // A name without a record counts as changed by the user. That includes values that came from
    // LoadFromStorage, which records no origin.
    return found == m_changedBy.end() ? ChangedByUser : found->second;
}

void SettingsDomainPersistent::SetChangedBy(const std::wstring& name, PropertyChangedBy changedBy)
{
    MutexLock guard(m_changedByLock);
    m_changedBy[name] = changedBy;
}

bool SettingsDomainPersistent::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, PropertyFlags mask,
                                               const std::shared_ptr<PropertyHandler>& handler)
{
    // The storage is replaced before the null test, so passing null also drops the one held so far
    // and then answers false.
    SetStorage(storage);
    if (!storage)
        return false;
    try
    {
        // A CException here does not end the load: the properties are still visited and the result
        // is still true. True therefore means that a storage was given, not that it could be read.
        storage->Load();
    }
    catch (const qxstd::CException& e)
    {
        LogException(L"SettingsDomainPersistent::LoadFromStorage() load from storage", e);
    }
    handler->ForEachProperty(
        [&](const std::wstring& name, PropertyFlags descriptor, const PropertyValue&) {
            // SetValue is reached from inside this visit, once for each property that passes the
            // filters and has a stored value. The handler must not be null.
            LoadProperty(*storage, name, descriptor, mask);
        },
        false);
    storage->Unload();
    return true;
}

void SettingsDomainPersistent::LoadProperty(StorageInterface& storage, const std::wstring& name,
                                            PropertyFlags descriptor, PropertyFlags mask)
{
    // A property is excluded when it carries all bits of the mask, not just some. With mask 6,
    // descriptor 7 is skipped (7 & 6 = 6) but descriptor 4 passes (4 & 6 = 4). Mask 0 excludes
    // nothing, which needs its own test because x & 0 == 0 would match everything.
    const bool excluded = mask != 0 && (descriptor & mask) == mask;
    if (excluded || (descriptor & F_NeverLoaded) != 0 || (descriptor & m_settingsType) != m_settingsType)
        return;
    if (qxversion::IsFlavour5() && (descriptor & F_LoadInFlavour5) == 0)
        return;
    if (qxversion::IsFlavour26() && (descriptor & F_LoadInFlavour26) == 0)
        return;
    const std::optional<PropertyValue> value = Detail::LoadProperty(storage, name, descriptor);
    // With nothing stored, the value already in memory stays as it is.
    if (value)
        SetValue(name, *value);
}

bool SettingsDomainPersistent::MachineFileHolds(const std::wstring& name, PropertyFlags descriptor,
                                                const PropertyValue& value)
{
    CStorageTextfile machineFile(1, true, L"");
    const std::optional<PropertyValue> stored = Detail::LoadProperty(machineFile, name, descriptor);
    // An absent entry counts as different, so the caller then saves the value instead of removing
    // it.
    return stored && *stored == value;
}

void SettingsDomainPersistent::SetPropInternal(const std::wstring& name, PropertyFlags descriptor,
                                               const PropertyValue& newValue, const PropertyValue& currentValue,
                                               const PropertyValue& defaultValue, bool noSave,
                                               std::size_t defaultDomainCount, PropertyFlags settingsType,
                                               const std::shared_ptr<StorageInterface>& storage,
                                               PropertyChangedBy changedBy)
{
    // An unchanged value is normally not written again, but with two or more default domains it
    // is, because equality with the current value then does not settle what has to be stored. User
    // settings are not written while running as a system service. When any condition fails, the
    // change still reaches memory below.
    const bool write = storage && !noSave && (descriptor & F_NeverSaved) == 0 && (descriptor & settingsType) != 0 &&
                       !qxversion::IsFlavour5() && (defaultDomainCount > 1 || newValue != currentValue) &&
                       !(settingsType == SettingsTypeUser && IsRunningAsSystemService());
    if (write)
    {
        const bool oneDefault = defaultDomainCount == 1;
        // With exactly one default, a value equal to it is stored by absence: the entry is
        // removed. With a default of 5, setting 5 deletes the entry and setting 6 saves it.
        bool remove = oneDefault && newValue == defaultValue;
        // The second reason to remove: a machine setting whose value the machine text file already
        // holds needs no copy in a storage of another kind. The file is opened last, after the
        // cheaper tests.
        if (!remove && oneDefault && !IsRunningAsSystemService() && settingsType == SettingsTypeMachine &&
            storage->GetDomainKind() != 1)
            remove = MachineFileHolds(name, descriptor, newValue);
        if (remove)
        {
            try
            {
                storage->RemoveProperty(name);
            }
            catch (const qxstd::CException& e)
            {
                LogException(L"SettingsDomainPersistent::SetPropInternal() DeleteValue", e);
            }
        }
        else
        {
            try
            {
                if (Detail::SaveProperty(*storage, name, descriptor, newValue) == Detail::SaveResult::WrongType)
                {
                    // Neither written nor kept: typed readers would see a
                    // value of the wrong type.
                    LogFormat(boost::wformat(L"SettingsDomainPersistent::SetPropInternal() value of '%1%' does not "
                                             L"match its type") %
                                  name,
                              LogLevelError);
                    return;
                }
            }
            catch (const qxstd::CException& e)
            {
                LogException(L"SettingsDomainPersistent::SetPropInternal() save to storage", e);
            }
        }
    }
    // Reached also when nothing was to be written or the storage threw a CException, so readers in
    // this process see the new value either way.
    SetValue(name, newValue);
    SetChangedBy(name, changedBy);
}

} // namespace qxhelper

/*
 * Answers reads and carries out changes for a registry of named properties whose values are spread
 * over enforced, persistent and default domains. A read takes the first defined value in that
 * order. A change is checked, offered to modify-set handlers, stored through the persistent domain
 * and then announced with the value it replaced. The property map has no lock, so registration
 * must be over before other threads use the object; the two domain lists each have their own lock.
 */
#include "settings/core/PropertyHandler.h"

#include <boost/format.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "foundation/logging/Log.h"
#include "foundation/locks/MutexLock.h"
#include "settings/core/PropertyStorage.h"
#include "settings/core/SettingsDomainPersistent.h"

namespace qxhelper
{
namespace
{

// An undefined value means that a domain holds nothing for the key, so the walks over the domains
// pass it by and try the next one.
bool IsUndefined(const PropertyValue& value)
{
    return value.which() == PV_Undefined;
}

void LogGetFailed(const wchar_t* getter, const std::wstring& key)
{
    LogFormat(boost::wformat(L"%1% failed for %2%") % getter % key, LogLevelError);
}

// The pointer form of boost::get yields null on a type mismatch instead of throwing, and nothing
// is converted. A setting holding the int32 5 gives 5 through GetInt, but GetInt64 finds no int64
// in it, logs the failure and returns 0. A caller cannot tell that 0 from a stored one.
template <typename T>
T TypedRead(const PropertyValue& value, const wchar_t* getter, const std::wstring& key, T zero)
{
    if (const T* held = boost::get<T>(&value.AsVariant()))
        return *held;
    LogGetFailed(getter, key);
    return zero;
}

// Connects a handler to one of the property's change signals and, when
// asked, calls the signal once with what read gives now, under the
// property's lock: no change slips in between the connection and that first
// call.
template <typename Signal, typename Handler, typename Read>
boost::signals2::connection ConnectToChange(Property& property, std::shared_ptr<Signal> Property::*slot,
                                            const std::wstring& key, const Handler& handler, bool callNow,
                                            const Read& read)
{
    WriterLock lock(property.lock);
    Signal& signal = property.Create(property.*slot);
    boost::signals2::connection connection = signal.connect(handler);
    // The call goes through the signal, so handlers connected earlier run again too. It happens
    // under the property's lock: a handler that sets the same key from here would ask for that
    // lock a second time.
    if (callNow)
        signal(key, read());
    return connection;
}

} // namespace

PropertyHandler::PropertyHandler(PropertyFlags settingsType, std::int32_t option)
    : m_defaultDomain(std::make_shared<SettingsDomainBase>(ISettingsDomain::TypeDefaults, "Default Domain", 0,
                                                           boost::uuids::nil_uuid()))
    , m_persistentDomain(std::make_shared<SettingsDomainPersistent>(settingsType, option))
{
    // The list is declared before m_defaultDomain and is therefore initialised first, so the
    // domain can only be added once the constructor body runs.
    m_defaultDomains.push_back(m_defaultDomain);
}

PropertyHandler::~PropertyHandler() = default;

// Handlers connected to a placeholder are dropped when it dies with its signals: they may get the
// immediate first call but no later one. Callers hold the shared pointer so that the property
// outlives their use of it.
std::shared_ptr<Property> PropertyHandler::Lookup(const std::wstring& key) const
{
    auto found = m_properties.find(key);
    if (found != m_properties.end())
        return found->second;
    // An unregistered key works on a placeholder that nobody keeps.
    return std::make_shared<Property>(0);
}

void PropertyHandler::AddProperty(const std::wstring& key, const PropertyValue& defaultValue,
                                  PropertyFlags descriptor)
{
    m_properties[key] = std::make_shared<Property>(descriptor);
    // The default must fit the descriptor's type, because it is not checked here as later changes
    // are.
    m_defaultDomain->SetValue(key, defaultValue);
}

void PropertyHandler::SetPropertyFlags(const std::wstring& key, PropertyFlags descriptor)
{
    auto found = m_properties.find(key);
    if (found != m_properties.end())
        found->second->SetDescriptor(descriptor);
}

PropertyFlags PropertyHandler::GetPropertyFlags(const std::wstring& key) const
{
    auto found = m_properties.find(key);
    // A registered property may also have descriptor 0; IsPropertyRegistered tells the two cases
    // apart.
    return found == m_properties.end() ? 0 : found->second->GetDescriptor();
}

bool PropertyHandler::IsPropertyRegistered(const std::wstring& key) const
{
    return m_properties.count(key) != 0;
}

// With a default of 5, a persistent value of 7 and an enforced value of 9, the answer is 9;
// without the enforced value it is 7, and without the persistent one as well it is 5. A key that
// no domain holds gives the undefined value.
PropertyValue PropertyHandler::GetValue(const std::wstring& key)
{
    {
        MutexLock guard(m_enforcedListLock);
        for (const auto& domain : m_enforcedDomains)
        {
            PropertyValue value = domain->GetValue(key);
            if (!IsUndefined(value))
                return value;
        }
    }
    PropertyValue value = m_persistentDomain->GetValue(key);
    if (!IsUndefined(value))
        return value;
    return GetDefaultValue(key);
}

PropertyValue PropertyHandler::GetDefaultValue(const std::wstring& key)
{
    MutexLock guard(m_defaultListLock);
    for (const auto& domain : m_defaultDomains)
    {
        PropertyValue value = domain->GetValue(key);
        if (!IsUndefined(value))
            return value;
    }
    return PropertyValue();
}

std::int32_t PropertyHandler::GetInt(const std::wstring& key)
{
    return TypedRead<std::int32_t>(GetValue(key), L"GetInt", key, 0);
}

std::int64_t PropertyHandler::GetInt64(const std::wstring& key)
{
    return TypedRead<std::int64_t>(GetValue(key), L"GetInt64", key, 0);
}

double PropertyHandler::GetDouble(const std::wstring& key)
{
    return TypedRead<double>(GetValue(key), L"GetDouble", key, 0.0);
}

std::wstring PropertyHandler::GetString(const std::wstring& key)
{
    return TypedRead<std::wstring>(GetValue(key), L"GetString", key, std::wstring());
}

bool PropertyHandler::GetBool(const std::wstring& key)
{
    return TypedRead<bool>(GetValue(key), L"GetBool", key, false);
}

ByteArrayTuple PropertyHandler::GetByteArrayPtrTuple(const std::wstring& key)
{
    return TypedRead<ByteArrayTuple>(GetValue(key), L"GetByteArrayPtrTuple", key,
                                     ByteArrayTuple(0, boost::shared_array<std::uint8_t>()));
}

bool PropertyHandler::IsEnforced(const std::wstring& key)
{
    MutexLock guard(m_enforcedListLock);
    for (const auto& domain : m_enforcedDomains)
    {
        if (!IsUndefined(domain->GetValue(key)))
            return true;
    }
    return false;
}

bool PropertyHandler::HasEnforcedDomains()
{
    MutexLock guard(m_enforcedListLock);
    return !m_enforcedDomains.empty();
}

// The list gets only the built-in domain here, so the count is 1 for a key with a defined default
// and 0 otherwise.
std::size_t PropertyHandler::CountDefaultDomainsHolding(const std::wstring& key)
{
    MutexLock guard(m_defaultListLock);
    std::size_t count = 0;
    for (const auto& domain : m_defaultDomains)
    {
        if (!IsUndefined(domain->GetValue(key)))
            ++count;
    }
    return count;
}

void PropertyHandler::Store(const std::wstring& key, const PropertyValue& value,
                            const std::shared_ptr<StorageInterface>& storage, PropertyFlags settingsType, bool noSave,
                            PropertyChangedBy changedBy)
{
    // The count, default and current value are all read before the persistent domain is changed,
    // since it needs the state from before the change to decide what to do with the storage.
    const std::size_t count = CountDefaultDomainsHolding(key);
    const PropertyValue defaultValue = GetDefaultValue(key);
    const PropertyValue currentValue = GetValue(key);
    const PropertyFlags descriptor = GetPropertyFlags(key);
    // Checked again here because values handed to a modify-set continuation arrive without passing
    // the check in SetPropertyValueInStorage.
    if (!Detail::MatchesDescriptor(value, descriptor))
    {
        LogFormat(boost::wformat(L"PropertyHandler refused a value of the wrong type for '%1%'") % key,
                  LogLevelError);
        return;
    }
    m_persistentDomain->SetPropInternal(key, descriptor, value, currentValue, defaultValue, noSave, count,
                                        settingsType, storage, changedBy);
}

// Refusals are logged, not returned, and leave the value and the signals untouched. There are two
// ways to the store: without modify-set handlers it happens under the same lock as the test for
// them; with handlers, they run first with no property lock held, and the lock is taken only for
// the store.
void PropertyHandler::SetPropertyValueInStorage(const std::wstring& key, const PropertyValue& value,
                                                const std::shared_ptr<StorageInterface>& storage,
                                                PropertyFlags settingsType, bool noSave, PropertyChangedBy changedBy)
{
    if (IsEnforced(key))
    {
        LogFormat(boost::wformat(L"PropertyHandler tried to change enforced property '%1%'") % key, LogLevelError);
        return;
    }
    // A value that does not fit the registered type would make every typed
    // reader fail; refuse it before any handler sees it.
    if (!Detail::MatchesDescriptor(value, GetPropertyFlags(key)))
    {
        LogFormat(boost::wformat(L"PropertyHandler refused a value of the wrong type for '%1%'") % key,
                  LogLevelError);
        return;
    }
    const std::shared_ptr<Property> property = Lookup(key);
    // Stores, answering the value read before (the one the change signals
    // pass on); run under the property's lock.
    const auto storeKeepingPrevious = [&] {
        PropertyValue before = GetValue(key);
        Store(key, value, storage, settingsType, noSave, changedBy);
        return before;
    };
    std::shared_ptr<Property::ModifySetSignal> modifySet;
    PropertyValue previous;
    {
        // Without modify-set handlers the lock is held from their test
        // through the store, so that none connected meanwhile is passed by.
        WriterLock lock(property->lock);
        modifySet = Property::Active(property->modifySet);
        if (!modifySet)
            previous = storeKeepingPrevious();
    }
    if (modifySet)
    {
        // Captures this call's locals by reference, so a handler must use it before returning and
        // must not keep it. It only stores: no change signals fire for the other key.
        const Property::Continuation continuation = [&](const std::wstring& otherKey, const PropertyValue& other) {
            Store(otherKey, other, storage, settingsType, noSave, changedBy);
        };
        // Holds the last handler's answer, or none if all of them disconnected since the test.
        // Unless it is true, the change ends here without signals, but whatever the continuation
        // stored stays.
        const boost::optional<bool> proceed = (*modifySet)(key, value, continuation);
        if (!proceed || !*proceed)
            return;
        WriterLock lock(property->lock);
        // The previous value is read only now, since another thread may have changed the setting
        // while the handlers ran.
        previous = storeKeepingPrevious();
    }
    // Fired after the lock is released, so handlers can read or set this key again. Old and new
    // are not compared: setting an equal value fires too.
    FireChanged(*property, key, previous);
}

void PropertyHandler::SetPropertyValue(const std::wstring& key, const PropertyValue& value, bool noSave,
                                       PropertyChangedBy changedBy)
{
    SetPropertyValueInStorage(key, value, m_persistentDomain->GetStorage(), m_persistentDomain->GetSettingsType(),
                              noSave, changedBy);
}

// At most one typed signal fires, the first with a handler in the order int, bool, string, and
// only if the value has its type; the general signal follows in any case. If a key had no value
// before its change from nothing to 4, int handlers are not called, while value handlers get the
// undefined value.
void PropertyHandler::FireChanged(Property& property, const std::wstring& key, const PropertyValue& value)
{
    const PropertyValueVariant& v = value.AsVariant();
    if (auto signal = Property::Active(property.intChanged))
    {
        if (const std::int32_t* held = boost::get<std::int32_t>(&v))
            (*signal)(key, *held);
    }
    else if (auto signal = Property::Active(property.boolChanged))
    {
        if (const bool* held = boost::get<bool>(&v))
            (*signal)(key, *held);
    }
    else if (auto signal = Property::Active(property.stringChanged))
    {
        if (const std::wstring* held = boost::get<std::wstring>(&v))
            (*signal)(key, *held);
    }
    if (auto signal = Property::Active(property.valueChanged))
        (*signal)(key, value);
}

bool PropertyHandler::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, PropertyFlags mask)
{
    const std::shared_ptr<PropertyHandler> self = shared_from_this();
    const bool result = m_persistentDomain->LoadFromStorage(storage, mask, self);
    // Fires for each key in the default domain, whether or not loading succeeded, passing the
    // default as the previous value. The walk runs without the value lock because handlers call
    // getters that may read this same domain.
    m_defaultDomain->ForEachValue(
        [this](const std::wstring& key, const PropertyValue& value) { FireChanged(*Lookup(key), key, value); },
        false);
    return result;
}

void PropertyHandler::SetStorage(const std::shared_ptr<StorageInterface>& storage)
{
    m_persistentDomain->SetStorage(storage);
}

void PropertyHandler::ForEachProperty(const PropertyVisitor& visitor, bool lockEach)
{
    for (const auto& [key, property] : m_properties)
    {
        if (!lockEach)
        {
            visitor(key, property->GetDescriptor(), GetValue(key));
            continue;
        }
        // Held for one property at a time, so descriptor and value belong together but the whole
        // walk is no single snapshot. The visitor must not set the key it is visiting, as that
        // needs this lock for writing.
        ReaderLock lock(property->lock);
        visitor(key, property->GetDescriptor(), GetValue(key));
    }
}

std::wstring PropertyHandler::GetSettingsTypeName()
{
    // Compares the whole value, so a combination of type bits gets the default name.
    switch (m_persistentDomain->GetSettingsType())
    {
    case SettingsTypeMachine:
        return L"MachineSettings";
    case SettingsTypeUser:
        return L"UserSettings";
    default:
        return L"UnknownSettings";
    }
}

std::string PropertyHandler::GetNonDefaultDomainName()
{
    {
        MutexLock guard(m_defaultListLock);
        std::string name = FirstNamedDomain(m_defaultDomains);
        if (!name.empty())
            return name;
    }
    // The default list's lock is released by now. GetValue visits the lists in the opposite order,
    // so holding both locks at once could deadlock.
    MutexLock guard(m_enforcedListLock);
    return FirstNamedDomain(m_enforcedDomains);
}

std::string PropertyHandler::FirstNamedDomain(const std::vector<std::shared_ptr<ISettingsDomain>>& domains)
{
    for (const auto& domain : domains)
    {
        std::string name = domain->GetName();
        // The literal must stay equal to the name the constructor gives the built-in domain.
        if (!name.empty() && name != "Default Domain")
            return name;
    }
    return std::string();
}

void PropertyHandler::AddEnforcedDomain(const std::shared_ptr<ISettingsDomain>& domain)
{
    MutexLock guard(m_enforcedListLock);
    // Order of adding is order of precedence: for a key held by two enforced domains, the one
    // added first wins.
    m_enforcedDomains.push_back(domain);
}

PropertyHandler::Connection PropertyHandler::ConnectModifySet(const std::wstring& key,
                                                              const ModifySetHandler& handler)
{
    const std::shared_ptr<Property> property = Lookup(key);
    // Waits for a store that found no modify-set handlers to finish; changes that test for
    // handlers afterwards will see this one.
    WriterLock lock(property->lock);
    return property->Create(property->modifySet).connect(handler);
}

PropertyHandler::Connection PropertyHandler::ConnectValueChanged(const std::wstring& key,
                                                                 const ValueHandler& handler, bool callNow)
{
    const std::shared_ptr<Property> property = Lookup(key);
    return ConnectToChange(*property, &Property::valueChanged, key, handler, callNow, [&] { return GetValue(key); });
}

PropertyHandler::Connection PropertyHandler::ConnectIntChanged(const std::wstring& key, const IntHandler& handler,
                                                               bool callNow)
{
    const std::shared_ptr<Property> property = Lookup(key);
    // If the value is not an int, the immediate call passes the 0 from GetInt, whereas FireChanged
    // skips int handlers for such a value.
    return ConnectToChange(*property, &Property::intChanged, key, handler, callNow, [&] { return GetInt(key); });
}

PropertyHandler::Connection PropertyHandler::ConnectBoolChanged(const std::wstring& key, const BoolHandler& handler,
                                                                bool callNow)
{
    const std::shared_ptr<Property> property = Lookup(key);
    return ConnectToChange(*property, &Property::boolChanged, key, handler, callNow, [&] { return GetBool(key); });
}

PropertyHandler::Connection PropertyHandler::ConnectStringChanged(const std::wstring& key,
                                                                  const StringHandler& handler, bool callNow)
{
    const std::shared_ptr<Property> property = Lookup(key);
    return ConnectToChange(*property, &Property::stringChanged, key, handler, callNow,
                           [&] { return GetString(key); });
}

PropertyHandler::Connection PropertyHandler::ConnectEnforcedChanged(const std::wstring& key,
                                                                    const BoolHandler& handler, bool callNow)
{
    const std::shared_ptr<Property> property = Lookup(key);
    // The first call tells whether an enforced domain holds the key, not what its value is.
    return ConnectToChange(*property, &Property::enforcedChanged, key, handler, callNow,
                           [&] { return IsEnforced(key); });
}

} // namespace qxhelper

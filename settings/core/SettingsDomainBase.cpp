/*
 * Holds one domain of setting values as a map from name to PropertyValue, with a mutex around each
 * access to the map. Name, type, priority and UUID are set by the constructor, and their getters
 * read them without the lock. Dump turns the domain into text, using a variant visitor for the
 * values, and ForEachValue hands each entry to a callback, either under the lock or from a
 * snapshot.
 */
#include "settings/core/SettingsDomainBase.h"

#include <cstdlib>
#include <sstream>

#include <boost/uuid/uuid_io.hpp>

#include "foundation/locks/MutexLock.h"

namespace qxhelper
{
namespace
{

// Starts a new line for each vector element, indented deeper than the three tabs Dump puts before
// a name.
const wchar_t* const kElementBreak = L"\n\t\t\t\t ";

std::wstring Widen(const std::string& text)
{
    // Domain names and UUID texts are ASCII; widened character by character.
    return std::wstring(text.begin(), text.end());
}

// Gives the length only, so the bytes themselves do not show up in a dump.
std::wstring LengthText(const ByteArrayTuple& bytes)
{
    return L"Length=" + std::to_wstring(std::get<0>(bytes));
}

// boost::apply_visitor picks the overload for the alternative the value holds. The template serves
// the vectors that have no overload of their own and formats each element through the scalar
// overloads.
class DumpText : public boost::static_visitor<std::wstring>
{
public:
    std::wstring operator()(EVariantUndefined) const { return std::wstring(); }
    std::wstring operator()(std::int32_t v) const { return std::to_wstring(v); }
    std::wstring operator()(std::int64_t v) const { return std::to_wstring(v); }
    std::wstring operator()(const std::wstring& v) const { return v; }
    std::wstring operator()(bool v) const { return v ? L"1" : L"0"; }
    std::wstring operator()(double v) const
    {
        // A stream prints six significant digits by default, so 0.123456789 appears as 0.123457.
        // Small numbers stay visible: 0.0000001 comes out as 1e-07, where std::to_wstring would
        // give 0.000000.
        std::wostringstream out;
        out << v;
        return out.str();
    }
    std::wstring operator()(const ByteArrayTuple& v) const { return LengthText(v); }
    std::wstring operator()(const std::vector<ByteArrayTuple>& v) const
    {
        std::wstring text;
        for (const ByteArrayTuple& element : v)
            text += kElementBreak + LengthText(element);
        return text;
    }
    std::wstring operator()(const std::vector<bool>& v) const
    {
        std::wstring text;
        for (bool element : v)
            text += kElementBreak + (*this)(element);
        return text;
    }
    template <typename T>
    std::wstring operator()(const std::vector<T>& v) const
    {
        // The break goes before each element, so even the first starts on its own line below the
        // name. An empty vector gives empty text.
        std::wstring text;
        for (const T& element : v)
            text += kElementBreak + (*this)(element);
        return text;
    }
};

} // namespace

SettingsDomainBase::SettingsDomainBase(std::int32_t type, const std::string& name, std::int32_t priority,
                                       const boost::uuids::uuid& uuid)
    : m_name(name)
    , m_uuid(uuid)
    , m_type(type)
    , m_priority(priority)
{
}

void SettingsDomainBase::SetValue(const std::wstring& name, const PropertyValue& value)
{
    MutexLock guard(m_valueLock);
    // Inserts a new name or overwrites the old value. Storing an undefined value still leaves an
    // entry, so IsEmpty then returns false.
    m_values[name] = value;
}

PropertyValue SettingsDomainBase::GetValue(const std::wstring& name)
{
    MutexLock guard(m_valueLock);
    // Uses find because operator[] would insert the missing name. An unknown name gives a
    // default-constructed PropertyValue, and a known one gives a copy made under the lock.
    auto found = m_values.find(name);
    return found == m_values.end() ? PropertyValue() : found->second;
}

std::string SettingsDomainBase::GetName()
{
    return m_name;
}

std::int32_t SettingsDomainBase::GetType()
{
    return m_type;
}

std::int32_t SettingsDomainBase::GetPriority()
{
    return m_priority;
}

boost::uuids::uuid SettingsDomainBase::GetUUID()
{
    return m_uuid;
}

bool SettingsDomainBase::IsEmpty()
{
    MutexLock guard(m_valueLock);
    return m_values.empty();
}

std::wstring SettingsDomainBase::ValueText(const PropertyValue& value)
{
    // DumpText handles twelve alternatives, with indexes 0 to 11, and any other index ends the
    // process. A new alternative in the variant needs this limit raised as well as a fitting
    // overload.
    if (value.which() < 0 || value.which() > 11)
        std::abort();
    return boost::apply_visitor(DumpText(), value.AsVariant());
}

std::wstring SettingsDomainBase::Dump(bool withValues, const NameFilter& filter)
{
    std::wstring text = L"UUID:\t\t" + Widen(boost::uuids::to_string(m_uuid)) + L"\n";
    text += L"Name:\t\t" + Widen(m_name) + L"\n";
    text += L"Priority:\t" + std::to_wstring(m_priority) + L"\n";
    switch (m_type)
    {
    case TypeDefaults:
        text += L"Type:\t\tDefaults\n";
        break;
    case TypePersistent:
        text += L"Type:\t\tPersistent\n";
        break;
    case TypeEnforced:
        text += L"Type:\t\tEnforced\n";
        break;
    // Another type number adds no Type line, and the dump goes on with the values.
    default:
        break;
    }
    if (withValues)
    {
        MutexLock guard(m_valueLock);
        for (const auto& [name, value] : m_values)
        {
            // An empty filter lets all names through. The filter runs while m_valueLock is held,
            // so a slow one keeps other users of the map waiting.
            if (filter && !filter(name))
                continue;
            text += L"\t\t\t" + name + L": " + ValueText(value) + L"\n";
        }
    }
    return text;
}

void SettingsDomainBase::ForEachValue(const ValueVisitor& visitor, bool lock)
{
    if (lock)
    {
        MutexLock guard(m_valueLock);
        for (const auto& [name, value] : m_values)
        {
            // The visitor receives copies, so its arguments do not refer into the map. The lock
            // stays held for the whole walk, visitor calls included.
            const std::wstring nameCopy = name;
            const PropertyValue valueCopy = value;
            visitor(nameCopy, valueCopy);
        }
        return;
    }
    // Without the lock the walk goes over a snapshot, so that the visitor may
    // change this domain while it runs.
    std::map<std::wstring, PropertyValue> snapshot;
    {
        // Held only while copying; the block ends before the first visitor call. Changes made
        // during the walk reach the domain but not the snapshot, so the visitor still sees the old
        // values.
        MutexLock guard(m_valueLock);
        snapshot = m_values;
    }
    for (const auto& [name, value] : snapshot)
        visitor(name, value);
}

} // namespace qxhelper

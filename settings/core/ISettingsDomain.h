#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "foundation/properties/PropertyValue.h"

namespace qxhelper
{

// A named, thread-safe map from property name to value. The property handler
// asks its domains in a fixed order: enforced, persistent, defaults.
class ISettingsDomain
{
public:
    // Domain types.
    enum Type : std::int32_t
    {
        TypeDefaults = 0,
        TypePersistent = 1,
        TypeEnforced = 2,
    };

    using NameFilter = std::function<bool(const std::wstring&)>;
    using ValueVisitor = std::function<void(const std::wstring&, const PropertyValue&)>;

    virtual ~ISettingsDomain() = default;

    virtual void SetValue(const std::wstring& name, const PropertyValue& value) = 0;
    // The undefined value when the name is absent.
    virtual PropertyValue GetValue(const std::wstring& name) = 0;
    virtual std::string GetName() = 0;
    virtual std::int32_t GetType() = 0;
    virtual std::int32_t GetPriority() = 0;
    virtual boost::uuids::uuid GetUUID() = 0;
    virtual bool IsEmpty() = 0;
    // A readable description; an empty filter accepts every name.
    virtual std::wstring Dump(bool withValues, const NameFilter& filter) = 0;
    // Calls the visitor with copies, in name order. With lock set the whole
    // walk runs under the value lock and the visitor must not call back into
    // this domain.
    virtual void ForEachValue(const ValueVisitor& visitor, bool lock) = 0;
};

} // namespace qxhelper

/*
 * Lets components use a set of settings by wide-string key without knowing how the values are
 * stored. A read returns either the variant PropertyValue or one concrete type picked by the
 * getter. A change enters through SetValue with a memory-only flag and a note of who made it;
 * handlers from ConnectModifySet can look at it beforehand, and change handlers hear of it
 * afterwards. Methods that take a handler return a signals2 connection, and letting go of that
 * object does not disconnect the handler.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <boost/signals2/connection.hpp>

#include "foundation/properties/PropertyFlags.h"
#include "foundation/properties/PropertyValue.h"
#include "foundation/text/ByteArrayTuple.h"
#include "settings/core/ISettingsConverter.h"
#include "settings/core/SettingsIPCContainer.h"

namespace qxhelper
{

// Used below only by reference, so a declaration is enough.
class BCommand;

// How components read, write and watch named settings. Change handlers get
// the value from before the change; they read the new one with the getters.
class ISettings
{
public:
    using Connection = boost::signals2::connection;
    using Continuation = std::function<void(const std::wstring&, const PropertyValue&)>;
    using ModifySetHandler = std::function<bool(const std::wstring&, const PropertyValue&, const Continuation&)>;
    using ValueHandler = std::function<void(const std::wstring&, const PropertyValue&)>;
    using IntHandler = std::function<void(const std::wstring&, std::int32_t)>;
    using BoolHandler = std::function<void(const std::wstring&, bool)>;
    using StringHandler = std::function<void(const std::wstring&, std::wstring)>;
    using PropertyVisitor = std::function<void(const std::wstring&, PropertyFlags, const PropertyValue&)>;

    virtual ~ISettings() = default;

    // The handler's bool says whether the change goes on, and through the Continuation it can have
    // a value stored under a key of its choice. In PropertyHandler the last handler's answer
    // decides.
    virtual Connection ConnectModifySet(const std::wstring& key, const ModifySetHandler& handler) = 0;
    // With callNow the first call carries the present value, not a previous one, as nothing has
    // changed yet.
    virtual Connection ConnectValueChanged(const std::wstring& key, const ValueHandler& handler, bool callNow) = 0;
    virtual Connection ConnectIntChanged(const std::wstring& key, const IntHandler& handler, bool callNow) = 0;
    virtual Connection ConnectBoolChanged(const std::wstring& key, const BoolHandler& handler, bool callNow) = 0;
    virtual void ApplySettingsCommand(const BCommand& command) = 0;
    virtual void ConnectLogging() = 0;
    virtual Connection ConnectStringChanged(const std::wstring& key, const StringHandler& handler, bool callNow) = 0;
    virtual Connection ConnectEnforcedChanged(const std::wstring& key, const BoolHandler& handler, bool callNow) = 0;
    virtual PropertyValue GetDefaultValue(const std::wstring& key) = 0;
    virtual PropertyFlags GetPropertyFlags(const std::wstring& key) = 0;
    virtual PropertyValue GetValue(const std::wstring& key) = 0;
    // The getter must match the stored type: PropertyHandler's getters of the same names do not
    // convert, so an int32 setting is read with GetInt, not GetInt64.
    virtual std::wstring GetString(const std::wstring& key) = 0;
    virtual std::int32_t GetInt(const std::wstring& key) = 0;
    virtual std::int64_t GetInt64(const std::wstring& key) = 0;
    virtual double GetDouble(const std::wstring& key) = 0;
    virtual bool GetBool(const std::wstring& key) = 0;
    virtual ByteArrayTuple GetByteArrayPtrTuple(const std::wstring& key) = 0;
    virtual std::vector<std::int32_t> GetIntVector(const std::wstring& key) = 0;
    virtual std::vector<std::int64_t> GetInt64Vector(const std::wstring& key) = 0;
    virtual std::vector<std::wstring> GetStringVector(const std::wstring& key) = 0;
    virtual std::vector<bool> GetBoolVector(const std::wstring& key) = 0;
    virtual std::vector<ByteArrayTuple> GetByteArrayVector(const std::wstring& key) = 0;
    virtual bool IsPropertyRegistered(const std::wstring& key) = 0;
    // Worth asking before SetValue, which returns nothing: PropertyHandler answers a change to an
    // enforced key only with a log entry.
    virtual bool IsEnforced(const std::wstring& key) = 0;
    virtual void ForEachProperty(const PropertyVisitor& visitor, bool lockEach) = 0;
    virtual std::wstring GetSettingsTypeName() = 0;
    virtual std::int32_t GetClientID() = 0;
    virtual std::wstring GetVersion() = 0;
    virtual std::string GetNonDefaultDomainName() = 0;
    virtual bool HasEnforcedDomains() = 0;
    // flag != 0: keep the value in memory only.
    virtual void SetValue(const std::wstring& key, const PropertyValue& value, std::uint8_t flag,
                          PropertyChangedBy changedBy) = 0;
    virtual void ReceivedSetPropertyContainer(const SettingsIPCContainer& container) = 0;
    // One old property may turn into several, hence the vector.
    virtual std::vector<ConvertedProperty> ConvertProperty(const std::wstring& key, const PropertyValue& value,
                                                           std::uint8_t flag) = 0;
    virtual std::vector<ConvertedProperty> ConvertProperty(const std::wstring& key, const PropertyValue& value,
                                                           std::uint8_t flag, const boost::any& extra) = 0;
};

} // namespace qxhelper

/*
 * Sets the contract through which settings code reads and writes named properties without knowing
 * where they are kept. Saves and loads come in pairs per value type, and the wide-string name is
 * what links the two. Saves return nothing, so a caller learns of no failure from them, while
 * loads report a missing or unreadable value through the optional. The crypted pairs also take the
 * property's descriptor.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/properties/PropertyFlags.h"
#include "foundation/text/ByteArrayTuple.h"

namespace qxhelper
{

// Where a settings domain loads and saves single properties. Loads give an
// empty optional when nothing could be read; no operation throws for a
// malformed file or an unreadable value. The crypted operations receive the
// full descriptor, from which they choose the key.
class StorageInterface
{
public:
    // Virtual, so that deleting an implementation through this interface runs its own destructor.
    virtual ~StorageInterface() = default;

    virtual void Load() = 0;
    virtual void Unload() = 0;
    virtual bool IsWritable() = 0;

    // The overload follows the static type of the argument: 5 goes to int32, 5.0 to double, and a
    // bool is promoted to int32. An unsigned int matches none of the three better than the others
    // and does not compile without a cast.
    virtual void SaveScalar(const std::wstring& name, std::int32_t value) = 0;
    // C++ cannot overload on the return type alone, so the loads carry the type in their names.
    virtual std::optional<std::int32_t> LoadScalarInt32(const std::wstring& name) = 0;
    virtual void SaveScalar(const std::wstring& name, std::int64_t value) = 0;
    virtual std::optional<std::int64_t> LoadScalarInt64(const std::wstring& name) = 0;
    virtual void SaveScalar(const std::wstring& name, double value) = 0;
    virtual std::optional<double> LoadScalarDouble(const std::wstring& name) = 0;
    virtual void SaveString(const std::wstring& name, const std::wstring& value) = 0;
    virtual std::optional<std::wstring> LoadString(const std::wstring& name) = 0;
    // Because the key follows from the descriptor, the load needs one that leads to the same key
    // as the save.
    virtual void SaveCryptedString(const std::wstring& name, const std::wstring& value, PropertyFlags descriptor) = 0;
    virtual std::optional<std::wstring> LoadCryptedString(const std::wstring& name, PropertyFlags descriptor) = 0;
    virtual void SaveByteArray(const std::wstring& name, const ByteArrayTuple& value) = 0;
    virtual std::optional<ByteArrayTuple> LoadByteArray(const std::wstring& name) = 0;
    virtual void SaveCryptedByteArray(const std::wstring& name, const ByteArrayTuple& value,
                                      PropertyFlags descriptor) = 0;
    virtual std::optional<ByteArrayTuple> LoadCryptedByteArray(const std::wstring& name, PropertyFlags descriptor) = 0;
    virtual std::optional<std::vector<std::int32_t>> LoadCryptedIntVector(const std::wstring& name,
                                                                          PropertyFlags descriptor) = 0;
    virtual void SaveCryptedIntVector(const std::wstring& name, const std::vector<std::int32_t>& value,
                                      PropertyFlags descriptor) = 0;
    virtual std::optional<std::vector<std::wstring>> LoadCryptedStringVector(const std::wstring& name,
                                                                             PropertyFlags descriptor) = 0;
    virtual void SaveCryptedStringVector(const std::wstring& name, const std::vector<std::wstring>& value,
                                         PropertyFlags descriptor) = 0;
    virtual void SaveStringVector(const std::wstring& name, const std::vector<std::wstring>& value) = 0;
    virtual void SaveIntVector(const std::wstring& name, const std::vector<std::int32_t>& value) = 0;
    virtual void SaveInt64Vector(const std::wstring& name, const std::vector<std::int64_t>& value) = 0;
    // std::vector<bool> packs its elements into bits, so implementations cannot take a bool& or
    // bool* to one.
    virtual void SaveBoolVector(const std::wstring& name, const std::vector<bool>& value) = 0;
    virtual void SaveByteArrayVector(const std::wstring& name, const std::vector<ByteArrayTuple>& value) = 0;
    virtual std::optional<std::vector<std::wstring>> LoadStringVector(const std::wstring& name) = 0;
    virtual std::optional<std::vector<std::int32_t>> LoadIntVector(const std::wstring& name) = 0;
    virtual std::optional<std::vector<std::int64_t>> LoadInt64Vector(const std::wstring& name) = 0;
    virtual std::optional<std::vector<bool>> LoadBoolVector(const std::wstring& name) = 0;
    virtual std::optional<std::vector<ByteArrayTuple>> LoadByteArrayVector(const std::wstring& name) = 0;
    // The list is returned by value, so a caller may remove properties while walking through it.
    virtual std::vector<std::wstring> GetPropertyNames() = 0;
    virtual bool RemoveProperty(const std::wstring& name) = 0;
    virtual void TouchProperty(const std::wstring& name) = 0;
    virtual bool HasProperty(const std::wstring& name) = 0;
    virtual std::int32_t GetDomainKind() = 0;
};

} // namespace qxhelper

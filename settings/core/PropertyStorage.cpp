/*
 * Moves single property values between a StorageInterface and the PropertyValue variant, with the
 * descriptor's bits choosing the storage call. LoadProperty and SaveProperty both ask
 * GetStorageOperation for the operation, so a value is read back through the counterpart of the
 * call that wrote it. Loading wraps what the storage returns, while saving first checks that the
 * value holds the right alternative. MatchesDescriptor is a looser check that also lets values
 * through when the descriptor names no single type. Nothing is kept between calls.
 */
#include "settings/core/PropertyStorage.h"

namespace qxhelper
{
namespace Detail
{
namespace
{

// Keeps a missing value apart from a stored empty or zero one: a loaded 0 becomes a PropertyValue
// holding 0, while an empty optional stays empty.
template <typename T>
std::optional<PropertyValue> Wrap(const std::optional<T>& loaded)
{
    if (!loaded)
        return std::nullopt;
    return PropertyValue(*loaded);
}

// The alternative a descriptor's type bits describe, whether or not the type
// word is one that storages save; -1 when the bits name no single type.
int ExpectedAlternative(PropertyFlags descriptor)
{
    const bool vector = (descriptor & F_Vector) != 0;
    // Only F_Vector and the six type bits count here. F_Int32 with F_Vector gives PV_Int32Vector;
    // no type bit, or two at once, matches no case and gives -1.
    switch (descriptor & (F_Double | F_Int32 | F_Int64 | F_String | F_Bool | F_ByteArray))
    {
    case F_Double:
        // Doubles have no vector form here, so F_Double with F_Vector counts as naming no type,
        // and MatchesDescriptor then accepts whatever the value holds.
        return vector ? -1 : PV_Double;
    case F_Int32:
        return vector ? PV_Int32Vector : PV_Int32;
    case F_Int64:
        return vector ? PV_Int64Vector : PV_Int64;
    case F_String:
        return vector ? PV_StringVector : PV_String;
    case F_Bool:
        return vector ? PV_BoolVector : PV_Bool;
    case F_ByteArray:
        return vector ? PV_ByteArrayVector : PV_ByteArray;
    default:
        return -1;
    }
}

} // namespace

bool MatchesDescriptor(const PropertyValue& value, PropertyFlags descriptor)
{
    const int expected = ExpectedAlternative(descriptor);
    return expected < 0 || value.which() == expected;
}

std::optional<PropertyValue> LoadProperty(StorageInterface& storage, const std::wstring& name,
                                          PropertyFlags descriptor)
{
    using Op = PropertyStorageOperation;
    switch (GetStorageOperation(descriptor))
    {
    case Op::Double:
        return Wrap(storage.LoadScalarDouble(name));
    case Op::Int32:
        return Wrap(storage.LoadScalarInt32(name));
    case Op::Int64:
        return Wrap(storage.LoadScalarInt64(name));
    case Op::String:
        return Wrap(storage.LoadString(name));
    case Op::Bool:
    {
        // A bool is stored as an int32, which SaveProperty writes as 1 or 0. Any non-zero number
        // reads as true, so a stored 2 loads as true and would be saved again as 1.
        const std::optional<std::int32_t> number = storage.LoadScalarInt32(name);
        if (!number)
            return std::nullopt;
        return PropertyValue(*number != 0);
    }
    case Op::ByteArray:
        return Wrap(storage.LoadByteArray(name));
    case Op::IntVector:
        return Wrap(storage.LoadIntVector(name));
    case Op::Int64Vector:
        return Wrap(storage.LoadInt64Vector(name));
    case Op::StringVector:
        return Wrap(storage.LoadStringVector(name));
    case Op::BoolVector:
        return Wrap(storage.LoadBoolVector(name));
    case Op::ByteArrayVector:
        return Wrap(storage.LoadByteArrayVector(name));
    case Op::CryptedString:
        return Wrap(storage.LoadCryptedString(name, descriptor));
    case Op::CryptedByteArray:
        return Wrap(storage.LoadCryptedByteArray(name, descriptor));
    case Op::CryptedIntVector:
        return Wrap(storage.LoadCryptedIntVector(name, descriptor));
    case Op::CryptedStringVector:
        return Wrap(storage.LoadCryptedStringVector(name, descriptor));
    case Op::None:
        break;
    }
    return std::nullopt;
}

SaveResult SaveProperty(StorageInterface& storage, const std::wstring& name, PropertyFlags descriptor,
                        const PropertyValue& value)
{
    using Op = PropertyStorageOperation;
    const Op operation = GetStorageOperation(descriptor);
    // Checked before the type, so a descriptor without an operation gives NoOperation whatever the
    // value holds.
    if (operation == Op::None)
        return SaveResult::NoOperation;
    // The alternative must match exactly, as there is no numeric conversion: an int32 value under
    // an int64 descriptor is WrongType. The boost::get calls below depend on this check, since the
    // reference form throws boost::bad_get on a mismatch.
    if (value.which() != GetStoredAlternative(descriptor))
        return SaveResult::WrongType;
    const PropertyValueVariant& v = value.AsVariant();
    switch (operation)
    {
    case Op::Double:
        storage.SaveScalar(name, boost::get<double>(v));
        break;
    case Op::Int32:
        storage.SaveScalar(name, boost::get<std::int32_t>(v));
        break;
    case Op::Int64:
        storage.SaveScalar(name, boost::get<std::int64_t>(v));
        break;
    case Op::String:
        storage.SaveString(name, boost::get<std::wstring>(v));
        break;
    case Op::Bool:
        storage.SaveScalar(name, static_cast<std::int32_t>(boost::get<bool>(v) ? 1 : 0));
        break;
    case Op::ByteArray:
        storage.SaveByteArray(name, boost::get<ByteArrayTuple>(v));
        break;
    case Op::IntVector:
        storage.SaveIntVector(name, boost::get<std::vector<std::int32_t>>(v));
        break;
    case Op::Int64Vector:
        storage.SaveInt64Vector(name, boost::get<std::vector<std::int64_t>>(v));
        break;
    case Op::StringVector:
        storage.SaveStringVector(name, boost::get<std::vector<std::wstring>>(v));
        break;
    case Op::BoolVector:
        storage.SaveBoolVector(name, boost::get<std::vector<bool>>(v));
        break;
    case Op::ByteArrayVector:
        storage.SaveByteArrayVector(name, boost::get<std::vector<ByteArrayTuple>>(v));
        break;
    // The crypted saves also hand over the descriptor, as the crypted loads do. The value sits in
    // the same alternative as for a plain save, so only the operation tells the two apart.
    case Op::CryptedString:
        storage.SaveCryptedString(name, boost::get<std::wstring>(v), descriptor);
        break;
    case Op::CryptedByteArray:
        storage.SaveCryptedByteArray(name, boost::get<ByteArrayTuple>(v), descriptor);
        break;
    case Op::CryptedIntVector:
        storage.SaveCryptedIntVector(name, boost::get<std::vector<std::int32_t>>(v), descriptor);
        break;
    case Op::CryptedStringVector:
        storage.SaveCryptedStringVector(name, boost::get<std::vector<std::wstring>>(v), descriptor);
        break;
    case Op::None:
        break;
    }
    // Reached once the chosen save call has returned; an exception from the storage goes to the
    // caller instead.
    return SaveResult::Saved;
}

} // namespace Detail
} // namespace qxhelper

#pragma once

#include <optional>

#include "foundation/properties/PropertyValue.h"
#include "settings/storage/StorageInterface.h"

namespace qxhelper
{
namespace Detail
{

// Reads a property with the load operation its descriptor's type word selects;
// empty when the storage holds nothing readable or the type word has no load.
std::optional<PropertyValue> LoadProperty(StorageInterface& storage, const std::wstring& name,
                                          PropertyFlags descriptor);

enum class SaveResult
{
    Saved,
    NoOperation, // the type word selects no save operation
    WrongType,   // the value does not hold the alternative of the type word
};

// Writes a property with the save operation its descriptor's type word selects.
SaveResult SaveProperty(StorageInterface& storage, const std::wstring& name, PropertyFlags descriptor,
                        const PropertyValue& value);

// Whether a value may be stored under the descriptor: true when the type word
// selects no alternative (the property lives in memory only) or the value
// holds exactly that alternative.
bool MatchesDescriptor(const PropertyValue& value, PropertyFlags descriptor);

} // namespace Detail
} // namespace qxhelper

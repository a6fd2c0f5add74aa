#pragma once

namespace qxviewlayer
{
namespace ConfigurationWizard
{

// A value of a table's row that is made only by naming its field
// (SwitchedOn{4001}): a row cannot put one field's value in another's place,
// nor leave one out, where two fields share a type and a bare value would
// only be known by its place. It reads as the plain value.
template <typename Field, typename Value>
struct RowField
{
    constexpr explicit RowField(Value v) : value(v) {}
    constexpr operator Value() const { return value; }

    Value value;
};

} // namespace ConfigurationWizard
} // namespace qxviewlayer

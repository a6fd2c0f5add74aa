#pragma once

#include <functional>
#include <string>

#include "foundation/properties/PropertyValue.h"
#include "settings/schemas/CInteractionDefaults.h"

namespace qxshared
{

// The interaction defaults as the user settings hold them: reports its type
// and rights under the meeting interaction keys.
class InteractionDefaultsStorage : public qxclientbase::CInteractionDefaults
{
public:
    using IntCallback = std::function<void(const std::wstring&, std::int32_t)>;
    using ValueCallback = std::function<void(const std::wstring&, const qxhelper::PropertyValue&)>;

    explicit InteractionDefaultsStorage(InteractionDefaultsType type) : CInteractionDefaults(type) {}
    ~InteractionDefaultsStorage() override = default;
    InteractionDefaultsStorage(const InteractionDefaultsStorage&) = default;
    InteractionDefaultsStorage& operator=(const InteractionDefaultsStorage&) = default;

    void EmitType(const IntCallback& callback) const;
    void EmitCustomRights(const ValueCallback& callback) const;
};

} // namespace qxshared

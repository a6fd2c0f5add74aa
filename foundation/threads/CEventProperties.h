#pragma once

#include <cstdint>
#include <map>

#include <boost/shared_ptr.hpp>

#include "foundation/threads/IEventValue.h"

namespace qxshared
{

// The bag of typed values that travels with a hub event, by property key.
class CEventProperties
{
public:
    using Values = std::map<std::int32_t, boost::shared_ptr<IEventValue>>;

    // Replaces a value already stored under the key.
    bool SetValueInt(std::int32_t key, std::int32_t value);

    const Values& GetValues() const { return m_values; }

private:
    Values m_values;
};

} // namespace qxshared

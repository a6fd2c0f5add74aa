/*
 * Carries one 32-bit integer as an event value, set at construction and marked KindInt through the
 * base class.
 */
#pragma once

#include <cstdint>

#include "foundation/threads/IEventValue.h"

namespace qxshared
{

class CEventValueInt : public IEventValue
{
public:
    explicit CEventValueInt(std::int32_t value)
        : IEventValue(KindInt)
        , m_value(value)
    {
    }

    std::int32_t GetValue() const { return m_value; }

private:
    std::int32_t m_value;
};

} // namespace qxshared

#pragma once

#include <cstdint>

namespace qxshared
{

// One typed value in the properties of a hub event.
class IEventValue
{
public:
    enum Kind : std::int32_t
    {
        KindInt = 2,
    };

    explicit IEventValue(std::int32_t kind)
        : m_kind(kind)
    {
    }
    virtual ~IEventValue() = default;

    std::int32_t GetKind() const { return m_kind; }

private:
    std::int32_t m_kind;
};

} // namespace qxshared

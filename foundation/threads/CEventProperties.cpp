/*
 * Stores an integer under its key as a newly made value object and always reports success.
 */
#include "foundation/threads/CEventProperties.h"

#include <boost/make_shared.hpp>

#include "foundation/threads/CEventValueInt.h"

namespace qxshared
{

bool CEventProperties::SetValueInt(std::int32_t key, std::int32_t value)
{
    m_values[key] = boost::make_shared<CEventValueInt>(value);
    return true;
}

} // namespace qxshared

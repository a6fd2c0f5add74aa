/*
 * Carries the ids that tie a command to its cause and its chain, with the nil UUID marking an
 * unset current or root id.
 */
#include "foundation/ids/CommandTracking.h"

#include <boost/uuid/nil_generator.hpp>

#include "foundation/ids/Uuid.h"

namespace qxhelper
{

CommandTracking::CommandTracking() : m_current(boost::uuids::nil_uuid()), m_root(boost::uuids::nil_uuid()) {}

CommandTracking::CommandTracking(const CommandTracking& other) = default;

CommandTracking& CommandTracking::operator=(const CommandTracking& other)
{
    if (this == &other)
        return *this;
    m_current = other.m_current;
    m_parent = other.m_parent;
    // A record with root A assigned from one with root B takes B's current and parent ids but
    // still reports root A.
    if (m_root.is_nil() && !other.m_root.is_nil())
        m_root = other.m_root;
    return *this;
}

bool CommandTracking::IsSet() const
{
    return !m_current.is_nil() || !m_root.is_nil();
}

void CommandTracking::NewChain()
{
    m_root = GenerateTrackingUuid();
    m_current = GenerateTrackingUuid();
}

CommandTracking CommandTracking::CreateChild(const CommandTracking& parent)
{
    CommandTracking child(parent);
    // When parent has a nil current id, the child keeps the parent id that the copy brought along.
    if (!parent.m_current.is_nil())
        child.m_parent = parent.m_current;
    child.m_current = GenerateTrackingUuid();
    return child;
}

} // namespace qxhelper

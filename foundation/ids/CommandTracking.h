#pragma once

#include <boost/optional.hpp>
#include <boost/uuid/uuid.hpp>

namespace qxhelper
{

// Ties the commands of one request chain together: the id of this command,
// of the command that caused it and of the first command of the chain.
class CommandTracking
{
public:
    CommandTracking();
    CommandTracking(const CommandTracking& other);
    // Copies current and parent; the root is taken only while this record has
    // none (a root once set stays).
    CommandTracking& operator=(const CommandTracking& other);

    bool IsSet() const;

    // Starts a chain: a new root, then a new current id.
    void NewChain();

    // A copy of parent whose parent id is parent's current id (when set) and
    // whose current id is new; the root is inherited.
    static CommandTracking CreateChild(const CommandTracking& parent);

    const boost::uuids::uuid& GetCurrent() const { return m_current; }
    const boost::optional<boost::uuids::uuid>& GetParent() const { return m_parent; }
    const boost::uuids::uuid& GetRoot() const { return m_root; }

    void SetCurrent(const boost::uuids::uuid& current) { m_current = current; }
    void SetParent(const boost::optional<boost::uuids::uuid>& parent) { m_parent = parent; }
    void SetRoot(const boost::uuids::uuid& root) { m_root = root; }

private:
    boost::uuids::uuid m_current;
    boost::optional<boost::uuids::uuid> m_parent;
    boost::uuids::uuid m_root;
};

} // namespace qxhelper

#pragma once

namespace qxpartnerlist
{

// A group became shared or stopped being shared.
class PListGroupSharedFlagSignalArgs
{
public:
    explicit PListGroupSharedFlagSignalArgs(bool shared) : m_shared(shared) {}
    bool IsShared() const { return m_shared; }

private:
    bool m_shared;
};

} // namespace qxpartnerlist

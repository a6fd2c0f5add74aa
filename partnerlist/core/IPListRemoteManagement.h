#pragma once

namespace qxpartnerlist
{

// The remote-management module of a managed device. No build of this system
// makes one.
class IPListRemoteManagement
{
public:
    virtual ~IPListRemoteManagement() = default;
};

} // namespace qxpartnerlist

#pragma once

namespace qxpartnerlist
{

// The backup module of a managed device. No build of this system makes one.
class IPListBackupModule
{
public:
    virtual ~IPListBackupModule() = default;
};

} // namespace qxpartnerlist

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ids/CommandTracking.h"

namespace qxpartnerlist
{

// The optional modules of a managed device (mobile wake, remote management,
// anti-malware, backup) as the public view names them. This system offers
// none of them: the objects are never made and the states keep the values
// given here.

class IPListMobileWakeView
{
public:
    virtual ~IPListMobileWakeView() = default;
};

class IPListRemoteManagement
{
public:
    virtual ~IPListRemoteManagement() = default;
};

class IPListAntiMalwareModule
{
public:
    virtual ~IPListAntiMalwareModule() = default;
};

class IPListBackupModule
{
public:
    virtual ~IPListBackupModule() = default;
};

struct PListRemoteManagementStatus
{
    bool active = false;
    std::uint32_t state = 0;
    std::uint32_t detail = 0;
};

struct PListAntiMalwareStatus
{
    std::uint32_t state = 0;
    qxhelper::CommandTracking tracking;
    std::uint32_t detail = 0;
    bool pending = false;
    std::vector<std::wstring> texts;
    bool active = false;
};

struct PListBackupStatus
{
    bool active = false;
    std::uint32_t state = 0;
    qxhelper::CommandTracking tracking;
    std::uint32_t detail = 0;
    std::uint32_t extra = 0;
};

} // namespace qxpartnerlist

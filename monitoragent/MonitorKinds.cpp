/*
 * Looks a monitor's type name up, without regard to case, in one fixed list; the first match wins.
 */
#include "monitoragent/MonitorKinds.h"

#include "monitoragent/CpuMon.h"
#include "monitoragent/DiskMon.h"
#include "monitoragent/LoadAvgMon.h"
#include "monitoragent/MemoryMon.h"
#include "monitoragent/PluginMon.h"
#include "monitoragent/ProcessMon.h"

#include <strings.h>

const std::vector<const MonitorKind*>& MonitorKinds::All()
{
    // Built on the first call and kept from then on; it holds addresses, so no Kind is copied.
    static const std::vector<const MonitorKind*> kinds = {
        &ProcessMon::Kind, &MemoryMon::Kind, &LoadAvgMon::Kind, &DiskMon::Kind, &CpuMon::Kind, &PluginMon::Kind,
    };
    return kinds;
}

const MonitorKind* MonitorKinds::Find(const std::string& type)
{
    for (const MonitorKind* kind : All())
        if (strcasecmp(type.c_str(), kind->type) == 0)
            return kind;
    return nullptr;
}

#pragma once

#include "monitoragent/MonitorKind.h"

#include <string>
#include <vector>

// The monitors a sensors file can name, one row each: a new monitor is its
// own files and its row here.
class MonitorKinds
{
public:
    static const std::vector<const MonitorKind*>& All();
    // The kind whose type name is this one without regard to case; null for none.
    static const MonitorKind* Find(const std::string& type);
};

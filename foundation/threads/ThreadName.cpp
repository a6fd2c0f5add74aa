/*
 * Writes the given name to the log, formatting it only at verbose level.
 */
#include "foundation/threads/ThreadName.h"

#include "foundation/logging/Log.h"

namespace qxhelper
{

void SetThreadName(const std::wstring& name)
{
    if (GetLogLevel() <= LogLevelVerbose)
        LogFormat(boost::wformat(L"Thread: %1%") % name, LogLevelVerbose);
}

} // namespace qxhelper

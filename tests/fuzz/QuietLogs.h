#pragma once

// The fuzzers that link the foundation's logger keep every line it is
// handed at the lowest level, so that each is still built, and drop them:
// millions of malformed inputs would otherwise fill a log file.

#include "foundation/logging/Log.h"

namespace qxfuzz
{

inline void QuietLogs()
{
    static const bool quiet = []
    {
        qxhelper::SetLogLevel(0);
        qxhelper::SetLoggingEnabled(false);
        return true;
    }();
    (void)quiet;
}

} // namespace qxfuzz

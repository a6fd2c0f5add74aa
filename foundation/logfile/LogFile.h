#pragma once

#include <cstdint>
#include <string>

#include "foundation/system/StdioFile.h"
#include "foundation/locks/Mutex.h"

namespace qxhelper
{

// The logger's open file. The configuration tool runs as root and may log
// into /tmp, so the file is opened without following links, created 0600,
// and refused unless it is a regular file of the effective user.
class LogFile
{
public:
    bool Open(const std::wstring& path);
    bool WriteLine(const std::string& utf8Line);
    // Current position (the size after a write); -1 when unknown, 0 when closed.
    std::int64_t GetSize();
    void Close();
    bool IsOpen();
    int GetDescriptor();

private:
    Mutex m_lock;
    StdioFile m_file QX_GUARDED_BY(m_lock);
};

} // namespace qxhelper

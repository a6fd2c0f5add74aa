/*
 * Puts one lock around the logger's file, so that each call, including the seek, write and flush
 * of a line, runs whole before another thread's.
 */
#include "foundation/logfile/LogFile.h"

#include "foundation/locks/MutexLock.h"

namespace qxhelper
{

bool LogFile::Open(const std::wstring& path)
{
    MutexLock guard(m_lock);
    m_file.Close();
    return m_file.Open(path, StdioFile::ModeAppend, StdioFile::FlagPrivate);
}

bool LogFile::WriteLine(const std::string& utf8Line)
{
    MutexLock guard(m_lock);
    if (!m_file.IsOpen())
        return false;
    // Starting at the end makes the position that GetSize reads after the write the file's size as
    // well.
    m_file.SeekToEnd();
    return m_file.WriteString(utf8Line) && m_file.Flush();
}

std::int64_t LogFile::GetSize()
{
    MutexLock guard(m_lock);
    if (!m_file.IsOpen())
        return 0;
    const std::int64_t position = m_file.Tell();
    return position < 0 ? -1 : position;
}

void LogFile::Close()
{
    MutexLock guard(m_lock);
    m_file.Close();
}

bool LogFile::IsOpen()
{
    MutexLock guard(m_lock);
    return m_file.IsOpen();
}

int LogFile::GetDescriptor()
{
    MutexLock guard(m_lock);
    return m_file.GetDescriptor();
}

} // namespace qxhelper

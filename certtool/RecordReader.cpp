#include "certtool/RecordReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qxcertificate
{
namespace Detail
{
RecordReader::RecordReader(int fd, std::uint64_t from, std::size_t chunk)
    : m_fd(fd), m_fileOffset(from), m_buffer(chunk > 0 ? chunk : 1)
{
}

bool RecordReader::Fill()
{
    if (m_atEnd)
        return false;
    // The unread bytes move to the front; the buffer grows only while one
    // line does not fit, up to the longest line kept.
    if (m_begin > 0)
    {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_end == m_buffer.size())
        m_buffer.resize(m_buffer.size() * 2);
    for (;;)
    {
        const ssize_t got =
            ::pread(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, static_cast<off_t>(m_fileOffset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            m_error = errno;
        if (got <= 0)
        {
            m_atEnd = true;
            return false;
        }
        m_end += static_cast<std::size_t>(got);
        m_fileOffset += static_cast<std::uint64_t>(got);
        return true;
    }
}

RecordReader::Next RecordReader::Read(std::string_view& line)
{
    const std::uint64_t start = m_fileOffset - (m_end - m_begin);
    std::size_t searched = 0; // of the held bytes, those known to hold no line break
    bool skipping = false;
    for (;;)
    {
        const char* held = m_buffer.data() + m_begin;
        const auto* found = static_cast<const char*>(std::memchr(held + searched, '\n', m_end - m_begin - searched));
        if (found)
        {
            const auto length = static_cast<std::size_t>(found - held);
            skipping = skipping || length > MaxLine;
            line = skipping ? std::string_view() : std::string_view(held, length);
            m_begin += length + 1;
            m_lineOffset = start;
            ++m_number;
            return skipping ? Next::TooLong : Next::Line;
        }
        searched = m_end - m_begin;
        if (skipping || searched > MaxLine)
        {
            // Too long to keep: what is held goes, and so does the rest of
            // the line as it comes.
            skipping = true;
            m_begin = m_end;
            searched = 0;
        }
        if (!Fill())
            break;
    }
    if (m_error != 0)
        return Next::Failed;
    if (m_end == m_begin && !skipping)
        return Next::End;
    line = std::string_view(m_buffer.data() + m_begin, m_end - m_begin);
    m_begin = m_end;
    m_lineOffset = start;
    ++m_number;
    return Next::Unfinished;
}

} // namespace Detail
} // namespace qxcertificate

/*
 * Opens a descriptor with open() first and wraps it in a C stream afterwards, because the
 * close-on-exec mark, the refusal of links and the owner check act on the descriptor. The
 * constructors and the wide-string overload all end in the narrow Open, which sets m_file and
 * m_path together on success; Close clears both. The remaining calls work on m_file and give a
 * plain failure value while it is null.
 */
#include "foundation/system/StdioFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
// Must stay in step with the table in ModeString, since fdopen needs a stream mode that fits the
// descriptor's flags: mode 3 gives O_RDWR | O_CREAT | O_TRUNC here and "w+" there.
int OpenFlagsOf(std::int32_t mode)
{
    switch (mode)
    {
    case StdioFile::ModeRead:
        return O_RDONLY;
    case StdioFile::ModeReadUpdate:
        return O_RDWR;
    case StdioFile::ModeWrite:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case StdioFile::ModeWriteUpdate:
        return O_RDWR | O_CREAT | O_TRUNC;
    case StdioFile::ModeAppend:
        return O_WRONLY | O_CREAT | O_APPEND;
    case StdioFile::ModeAppendUpdate:
        return O_RDWR | O_CREAT | O_APPEND;
    default:
        return -1;
    }
}
} // namespace

// A constructor cannot report a failed open; ask IsOpen, then GetLastError.
StdioFile::StdioFile(const std::wstring& path, std::int32_t mode, std::int32_t flags)
{
    Open(path, mode, flags);
}

StdioFile::StdioFile(const std::string& path, std::int32_t mode, std::int32_t flags)
{
    Open(path, mode, flags);
}

StdioFile::~StdioFile()
{
    Close();
}

std::string StdioFile::ModeString(std::int32_t mode, std::int32_t flags)
{
    static const char* const modes[] = {"r", "r+", "w", "w+", "a", "a+"};
    // Guards the table index below; Open takes the empty text as an invalid mode.
    if (mode < 0 || mode > 5)
        return std::string();
    // Mode 1 with FlagBinary becomes "r+b".
    std::string text = modes[mode];
    if (flags & FlagBinary)
        text += "b";
    return text;
}

bool StdioFile::Open(const std::wstring& path, std::int32_t mode, std::int32_t flags)
{
    return Open(qxstd::ToUtf8(path), mode, flags);
}

bool StdioFile::Open(const std::string& path, std::int32_t mode, std::int32_t flags)
{
    // An open stream is never replaced: the call fails and leaves m_lastError as it was, so Close
    // has to come first.
    if (m_file)
        return false;
    const std::string modeText = ModeString(mode, flags);
    int openFlags = OpenFlagsOf(mode);
    if (modeText.empty() || openFlags < 0)
    {
        m_lastError = EINVAL;
        return false;
    }
    // The close-on-exec mark is set by the open itself, so that a child
    // started by another thread in between never inherits the descriptor.
    if (!(flags & FlagInheritable))
        openFlags |= O_CLOEXEC;
    // The process umask still removes bits from this.
    mode_t createBits = 0666;
    if (flags & FlagPrivate)
    {
        openFlags |= O_NOFOLLOW;
        createBits = 0600;
    }
    const int fd = ::open(path.c_str(), openFlags, createBits);
    if (fd < 0)
    {
        m_lastError = errno;
        return false;
    }
    if (flags & FlagPrivate)
    {
        // Asks about the descriptor, not the path, so the file checked is the very one that was
        // opened.
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        {
            ::close(fd);
            m_lastError = EPERM;
            return false;
        }
    }
    std::FILE* file = ::fdopen(fd, modeText.c_str());
    if (!file)
    {
        // Saved before close, which may set errno itself.
        m_lastError = errno;
        ::close(fd);
        return false;
    }
    m_file = file;
    m_path = qxstd::FromUtf8(path);
    return true;
}

bool StdioFile::Close()
{
    if (!m_file)
        return true;
    // Buffered data is written out here, so a full disk may show up only in this result. The
    // stream is gone even when fclose fails, hence the pointer is dropped either way.
    const int result = std::fclose(m_file);
    m_file = nullptr;
    m_path.clear();
    return result == 0;
}

bool StdioFile::Delete(bool keepOpen)
{
    // Copied first, because Close clears m_path. With keepOpen the unlinked file stays usable
    // through the stream until that is closed.
    const std::string path = qxstd::ToUtf8(m_path);
    if (!keepOpen)
        Close();
    return ::unlink(path.c_str()) == 0;
}

int StdioFile::GetDescriptor() const
{
    return m_file ? ::fileno(m_file) : -1;
}

bool StdioFile::SeekToEnd()
{
    return m_file && std::fseek(m_file, 0, SEEK_END) == 0;
}

std::int64_t StdioFile::Tell() const
{
    // 0 stands for a closed file, while a failing ftello gives -1.
    return m_file ? static_cast<std::int64_t>(::ftello(m_file)) : 0;
}

void StdioFile::Rewind()
{
    if (m_file)
        std::rewind(m_file);
}

bool StdioFile::HasError() const
{
    return m_file && std::ferror(m_file) != 0;
}

bool StdioFile::IsEof() const
{
    return m_file && std::feof(m_file) != 0;
}

bool StdioFile::Flush()
{
    return m_file && std::fflush(m_file) == 0;
}

std::size_t StdioFile::Write(const void* data, std::size_t elementSize, std::size_t count)
{
    if (!m_file)
        return 0;
    // Counts whole elements, so a result below count means a short write.
    return std::fwrite(data, elementSize, count, m_file);
}

bool StdioFile::WriteString(const std::string& text)
{
    if (!m_file)
        return false;
    // fwrite returns 0 for a size of 0, which the test below would take for a failure.
    if (text.empty())
        return true;
    return std::fwrite(text.data(), text.size(), 1, m_file) == 1;
}

} // namespace qxhelper

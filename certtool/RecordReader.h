#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qxcertificate
{
namespace Detail
{

// The CA's record read as a stream of lines, a chunk at a time from an open
// file: memory stays within the longest line allowed, whatever the size of
// the record. Reads with pread from the offset given, so the file's own
// position does not matter.
class RecordReader
{
public:
    // The longest line read; a longer one is skipped and told as TooLong.
    static constexpr std::size_t MaxLine = 1024 * 1024;

    enum class Next
    {
        Line,       // line holds one line, without its line break
        TooLong,    // a line longer than MaxLine was skipped
        Unfinished, // the last bytes have no line break; line holds them (up to MaxLine)
        End,
        Failed, // reading failed; Error() gives errno
    };

    // chunk: the bytes read at a time (a look at one line reads little).
    explicit RecordReader(int fd, std::uint64_t from = 0, std::size_t chunk = 256 * 1024);

    // The next line. The view stays valid until the next call.
    Next Read(std::string_view& line);

    // Where the line just read starts, and its number (the first is 1).
    std::uint64_t Offset() const { return m_lineOffset; }
    std::uint64_t Number() const { return m_number; }
    int Error() const { return m_error; }

private:
    // More bytes after those held; false at the end of the file or on a
    // failure.
    bool Fill();

    int m_fd;
    std::uint64_t m_fileOffset; // of the first byte after those held
    std::vector<char> m_buffer;
    std::size_t m_begin = 0; // the unread bytes held
    std::size_t m_end = 0;
    std::uint64_t m_lineOffset = 0;
    std::uint64_t m_number = 0;
    int m_error = 0;
    bool m_atEnd = false;
};

} // namespace Detail
} // namespace qxcertificate

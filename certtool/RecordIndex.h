#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "certtool/Status.h"

namespace qxcertificate
{
namespace Detail
{

// A look-up table beside the CA's record (QuorixAuthority.issued.index), so
// that a task finds a certificate's newest line, and the certificate issued
// outside the store that ends last, without reading the whole record: with a
// million lines a task reads a few pages of each file. It is made from the
// record alone and is no more than a hint: the caller reads and checks every
// line it points to and reads the record itself for what it cannot answer.
// It describes the record as it was when it was last made or added to (its
// size and modification time, which a copy that keeps times keeps too); a
// record changed otherwise (an older version's run, an editor, a mend)
// makes it out of date, and the next run that may write the store makes it
// again.
//
// The file: a header of 256 bytes, then a table of slots (a 64-bit hash of the
// fingerprint, the offset of the line + 1), half full at most, found by
// linear probing.
class RecordIndex
{
public:
    static const std::string FileName;

    // What the index is told of a line just appended.
    struct Added
    {
        std::string fingerprint;
        std::string end; // "YYYY-MM-DD HH:MM:SS"
        std::string road;
        std::uint64_t offset = 0;
    };

    // What making the index found in the record.
    struct Made
    {
        std::uint64_t lines = 0;
        std::uint64_t unreadable = 0;      // lines neither comments nor entries
        std::uint64_t firstUnreadable = 0; // the number of the first of them
    };

    // The index of the record open at recordFd, in the store folder open at
    // folderFd (its path folder, with '/'): current when it describes the
    // record as record (its status) says it is now.
    RecordIndex(int folderFd, std::string folder, const struct stat& record);

    bool Current() const { return m_current; }

    // Where the newest line of the fingerprint starts; false when the index
    // knows none (or is not current).
    bool Find(std::string_view fingerprint, std::uint64_t& offset) const;
    // Where the line of the certificate issued outside the store (roads
    // other than create, renew and earlier) that ends last starts, and its
    // end; false when there is none or the index is not current.
    bool LatestEnd(std::uint64_t& offset, std::string& end) const;

    // Adds lines that were just appended to the record, whose status after
    // the append is now. Only for an index that was current before the
    // append; otherwise Make.
    Status Add(const std::vector<Added>& lines, const struct stat& now);
    // Made again from the record open at recordFd (status record). A record
    // that cannot be read fails with the system's reason alone and the
    // number ReadFailed; an index that cannot be written, with its path.
    enum : int
    {
        ReadFailed = 1
    };
    Status Make(int recordFd, const struct stat& record, Made& made);

    // Roads of the store's own certificates: the CA, the broker and the
    // client, whose current files the store holds.
    static bool IsStoreRoad(std::string_view road);
    // "YYYY-MM-DD HH:MM:SS", as the record writes times: such texts sort as
    // their times do.
    static bool IsTimeText(std::string_view text);

private:
    struct Slot
    {
        std::uint64_t key;
        std::uint64_t offset; // + 1; 0 is an empty slot
    };

    static std::uint64_t Key(std::string_view fingerprint);
    Status Write(const std::vector<Slot>& slots, std::uint64_t count, std::uint64_t latestEnd,
                 const std::string& latestEndText, const struct stat& record);

    int m_folderFd;
    std::string m_folder;
    bool m_current = false;
    std::uint64_t m_capacity = 0;
    std::uint64_t m_count = 0;
    std::uint64_t m_latestEnd = 0; // offset + 1
    std::string m_latestEndText;
};

} // namespace Detail
} // namespace qxcertificate

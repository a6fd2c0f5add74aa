/*
 * Keeps a text record of issued certificates in the store folder and answers lookups from it. The
 * two writing calls, Prepare and Add, first let MendTail cut an unfinished last line, so that a
 * new line starts on its own, and only then bring the index up to date. The lookups open the
 * record read-only, ask the index for an offset and check the line found there, with a scan of the
 * whole record to fall back on. Trouble with the index alone becomes a note, not a failure,
 * because the record can still answer without it.
 */
#include "certtool/IssuedRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <openssl/x509v3.h>

#include "certtool/ErrnoText.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/OpenSslHandles.h"
#include "certtool/PairedFiles.h"
#include "certtool/PrintableText.h"
#include "certtool/RecordIndex.h"
#include "certtool/RecordReader.h"
#include "foundation/files/FileIo.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

// Gives the UTC time as "YYYY-MM-DD HH:MM:SS". Every part has a fixed width with leading zeros, so
// comparing two such texts orders them by time, which LatestEnd relies on.
std::string TimeOf(const ASN1_TIME* time)
{
    struct tm parts = {};
    // The null check must come first: ASN1_TIME_to_tm takes a null time as the current time, which
    // would put a made-up date into the record.
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    char text[80];
    // struct tm counts years from 1900 and months from 0, so 126 and 0 become 2026-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Hexadecimal digits, two for a byte: serial 4660 becomes "1234". Empty when OpenSSL cannot write
// it, which Describe lets pass.
std::string SerialOf(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2a_ASN1_INTEGER(bio.get(), X509_get0_serialNumber(certificate)) <= 0)
        return {};
    return BioText(bio.get());
}

// A purpose OpenSSL knows is given by its short name, such as "serverAuth", any other by its
// dotted number. The list is empty when the certificate has no such extension or it cannot be
// decoded.
std::vector<std::string> ExtendedKeyUsagesOf(X509* certificate)
{
    std::vector<std::string> names;
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
    if (!usages)
        return names;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i)
    {
        const ASN1_OBJECT* object = sk_ASN1_OBJECT_value(usages, i);
        const int nid = OBJ_obj2nid(object);
        if (nid != NID_undef)
        {
            names.emplace_back(OBJ_nid2sn(nid));
            continue;
        }
        char dotted[128];
        // The last argument asks for the dotted number even where a name exists.
        if (OBJ_obj2txt(dotted, sizeof dotted, object, 1) > 0)
            names.emplace_back(dotted);
    }
    // X509_get_ext_d2i hands over a decoded copy that belongs to the caller, so the stack and its
    // objects are freed here.
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return names;
}

// SHA-256 over the certificate's DER as upper-case pairs joined by colons: 32 bytes make 64 digits
// and 31 colons, 95 characters. Lookups compare this text exactly, so another letter case or
// separator would no longer match the lines already in a record.
std::string FingerprintOf(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
    {
        ERR_clear_error();
        return {};
    }
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        text += (i == 0 ? "" : ":") + std::string(pair);
    }
    return text;
}

// How an operator starts the record again when it cannot be read.
const char* const kRestart = "move the record aside to start it again: the next run that may write the store "
                             "starts a new one with the store's own certificates";

// The restart advice is worded as a clause because it follows a semicolon here and "or " in
// ScanFor.
std::string CannotRead(const std::string& path, const std::string& why)
{
    return "the record " + PrintableText(path) + " cannot be read: " + why + "; " + kRestart;
}

// The record opened (readWrite for a mend), with its status; absent when
// there is none. A failure says why it cannot be read.
Status OpenRecord(int folder, const std::string& path, bool readWrite, qxfiles::UniqueFd& file, struct stat& info,
                  bool& absent)
{
    // An absent record counts as success with an invalid file, so callers must look at absent
    // before they use file or info.
    absent = false;
    // O_NOFOLLOW makes a symbolic link fail with ELOOP. O_NONBLOCK keeps the open from waiting on
    // a named pipe, which the check for a regular file then refuses.
    file = qxfiles::UniqueFd(::openat(folder, IssuedRecord::FileName.c_str(),
                                      (readWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.Valid() && errno == ENOENT)
    {
        absent = true;
        return Status::Ok();
    }
    if (!file.Valid())
        return Status::Failure(CannotRead(path, errno == ELOOP    ? "it is a symbolic link"
                                                : errno == EISDIR ? "it is a folder"
                                                                  : std::strerror(errno)));
    if (::fstat(file.Get(), &info) != 0)
        return Status::Failure(CannotRead(path, std::strerror(errno)));
    // Opening a folder fails with EISDIR only when write access is asked for. A read-only open
    // succeeds, so the type is checked here as well.
    if (S_ISDIR(info.st_mode))
        return Status::Failure(CannotRead(path, "it is a folder"));
    if (!S_ISREG(info.st_mode))
        return Status::Failure(CannotRead(path, "it is not a regular file"));
    return Status::Ok();
}

// O_PATH gives a descriptor that only marks the place for openat and needs no read permission on
// the folder. It cannot be synced, which is why WriteDurably opens "." again.
qxfiles::UniqueFd OpenFolder(const std::string& folder)
{
    return qxfiles::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The line that starts at offset, when it is a finished one.
bool ReadLineAt(int file, std::uint64_t offset, std::string& line)
{
    RecordReader reader(file, offset, 4096);
    std::string_view read;
    if (reader.Read(read) != RecordReader::Next::Line)
        return false;
    // Copied, so that the text outlives the local reader that the view came from.
    line.assign(read.data(), read.size());
    return true;
}

// A last line without its line break is cut off: its certificate was never
// written, as the line was not yet on disk (or the record was cut by
// something else). note names what was removed; mended gets its start.
Status MendTail(int file, const std::string& path, struct stat& info, std::string& note, std::string& mended)
{
    const auto size = static_cast<std::uint64_t>(info.st_size);
    char last = '\n';
    // An empty record and one that ends in a line break need no mending; info, note and mended
    // then stay as they were.
    if (size == 0 || ::pread(file, &last, 1, static_cast<off_t>(size - 1)) != 1 || last == '\n')
        return Status::Ok();
    // The last line break, looked for backwards a block at a time.
    std::uint64_t keep = 0;
    char block[65536];
    // Each block is searched from its end, so the first line break found is the last one in the
    // record. With 70000 bytes the first block covers 4464 to 69999, the second 0 to 4463. A break
    // found always makes keep at least 1, so 0 after the loop means that there is none and the
    // whole text is cut.
    for (std::uint64_t end = size; end > 0 && keep == 0;)
    {
        const std::uint64_t begin = end > sizeof block ? end - sizeof block : 0;
        const ssize_t got = ::pread(file, block, static_cast<std::size_t>(end - begin), static_cast<off_t>(begin));
        // A short read sets no errno, so it is reported as EIO.
        if (got != static_cast<ssize_t>(end - begin))
            return Status::Failure(CannotRead(path, std::strerror(got < 0 ? errno : EIO)));
        for (std::uint64_t i = end - begin; i > 0; --i)
            if (block[i - 1] == '\n')
            {
                // keep is the offset just after the line break. For the four bytes "A", break,
                // "B", "C" the break is found at i = 2, keep becomes 2 and the two bytes "BC" go.
                keep = begin + i;
                break;
            }
        end = begin;
    }
    // At least one byte is removed here, as the last byte is no line break, so mended is not empty
    // after a cut. It gets at most 160 bytes; the note shows up to 80 of them.
    std::string removed(static_cast<std::size_t>(std::min<std::uint64_t>(size - keep, 160)), '\0');
    // The order matters: the text is read before the cut destroys it, the cut is synced before
    // anything is appended, and info is taken anew so that the index is compared with the
    // shortened record.
    if (::pread(file, &removed[0], removed.size(), static_cast<off_t>(keep)) != static_cast<ssize_t>(removed.size()) ||
        ::ftruncate(file, static_cast<off_t>(keep)) != 0 || ::fsync(file) != 0 || ::fstat(file, &info) != 0)
        return Status::Failure(
            ErrnoText("Cannot mend the record " + PrintableText(path) + ", whose last line has no line break"));
    mended = removed;
    note = "Mended the record " + PrintableText(path) + ": removed its last line, which had no line break (" +
           std::to_string(size - keep) + " bytes: \"" + PrintableText(removed.substr(0, 80)) +
           (size - keep > 80 ? "..." : "") + "\")";
    return Status::Ok();
}

// Joins notes, one a line.
std::string AndThen(const std::string& first, const std::string& second)
{
    return first.empty() ? second : second.empty() ? first : first + "\n" + second;
}

} // namespace

const std::string IssuedRecord::FileName = "QuorixAuthority.issued";

// Path() joins folder and name without a separator, so the slash has to be there already.
IssuedRecord::IssuedRecord(std::string storeFolder) : m_folder(PairedFiles::WithSlash(storeFolder)) {}

// The size alone decides, without reading a line, so a record that holds nothing but its header
// counts too.
bool IssuedRecord::HoldsLines() const
{
    const qxfiles::UniqueFd folder = OpenFolder(m_folder);
    qxfiles::UniqueFd file;
    struct stat info = {};
    bool absent = false;
    if (!folder.Valid() || !OpenRecord(folder.Get(), Path(), false, file, info, absent))
        return true;
    return !absent && info.st_size > 0;
}

std::string IssuedRecord::Fingerprint(X509* certificate)
{
    return certificate ? FingerprintOf(certificate) : std::string();
}

// Only a missing fingerprint makes this fail besides a null certificate, since lines are looked up
// by it. Another field that cannot be read does not stop the line from being made.
bool IssuedRecord::Describe(X509* certificate, const std::string& road, RecordEntry& entry)
{
    if (!certificate)
        return false;
    // Starts from an empty entry so that nothing from an earlier use of it gets into the line.
    entry = RecordEntry();
    entry.serial = SerialOf(certificate);
    entry.fingerprint = FingerprintOf(certificate);
    entry.subject = NameText(X509_get_subject_name(certificate));
    // A CA is marked with the single purpose "CA" in place of any extended key usages it may
    // carry.
    if (OpenSslCertificateProcessing::IsCertificateAuthority(certificate))
        entry.purposes = {"CA"};
    else
        entry.purposes = ExtendedKeyUsagesOf(certificate);
    entry.dnsNames = OpenSslCertificateProcessing::ReadDnsNames(certificate);
    entry.start = TimeOf(X509_get0_notBefore(certificate));
    entry.end = TimeOf(X509_get0_notAfter(certificate));
    entry.road = road;
    return !entry.fingerprint.empty();
}

Status IssuedRecord::Prepare()
{
    const std::string path = Path();
    const qxfiles::UniqueFd folder = OpenFolder(m_folder);
    if (!folder.Valid())
        return Status::Failure(ErrnoText("Cannot open the certificate store folder " + PrintableText(m_folder)));
    qxfiles::UniqueFd file;
    struct stat info = {};
    bool absent = false;
    const Status opened = OpenRecord(folder.Get(), path, true, file, info, absent);
    // No record yet is no failure: opened is Ok in that case and there is nothing to mend or
    // index.
    if (!opened || absent)
        return opened;
    std::string note;
    const Status mended = MendTail(file.Get(), path, info, note, m_mended);
    if (!mended)
        return mended;
    // Made after MendTail, whose refreshed info describes the record as it now is. With the
    // earlier values the index would be judged against a size the file no longer has.
    RecordIndex index(folder.Get(), m_folder, info);
    if (index.Current())
        return Status::Ok(note);
    RecordIndex::Made made;
    const Status remade = index.Make(file.Get(), info, made);
    if (remade)
        return Status::Ok(note);
    // Making the index reads the whole record, so a failed read here means that the record itself
    // is unreadable, and that fails the call.
    if (remade.Number() == RecordIndex::ReadFailed)
        return Status::Failure(CannotRead(path, remade.Text()));
    // Without an index every look reads the record: slower, and as right.
    return Status::Ok(AndThen(note, remade.Text() + "; the record is read without it"));
}

namespace
{

// The record opened for appending, made with 0644 when it is new (created);
// a failure says why.
Status OpenForAppend(int folder, const std::string& path, qxfiles::UniqueFd& file, bool& created)
{
    // Appending alone would need no read access, but MendTail reads the end of the record through
    // this same descriptor.
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    created = true;
    // O_EXCL tells whether this call made the file, which decides on the fchmod and on the sync of
    // the folder. A symbolic link in its place also gives EEXIST and is then refused by O_NOFOLLOW
    // in the second open.
    file = qxfiles::UniqueFd(::openat(folder, IssuedRecord::FileName.c_str(), flags | O_CREAT | O_EXCL, 0644));
    if (!file.Valid() && errno == EEXIST)
    {
        created = false;
        file = qxfiles::UniqueFd(::openat(folder, IssuedRecord::FileName.c_str(), flags));
    }
    struct stat info = {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0)
        return Status::Failure(ErrnoText("Cannot open the record " + PrintableText(path) + " for writing"));
    if (!S_ISREG(info.st_mode))
        return Status::Failure("Cannot write the record " + PrintableText(path) + ": it is not a regular file");
    // The umask must not decide who may read what was issued.
    if (created && ::fchmod(file.Get(), 0644) != 0)
        return Status::Failure(ErrnoText("Cannot write the record " + PrintableText(path)));
    return Status::Ok();
}

// The text written whole and on disk, with the folder's entry of a new
// record; on failure the record is cut back to its size before (kept).
Status WriteDurably(int folder, int file, bool created, const std::string& text, std::uint64_t kept,
                    const std::string& path)
{
    const bool written = qxfiles::FileIo::WriteAll(file, text.data(), text.size()) && ::fsync(file) == 0;
    // Saved at once, because the calls that follow may change errno.
    const int error = errno;
    bool folderSynced = true;
    // Syncing a file does not make its name in the folder durable. Without this step a crash could
    // lose a new record although its content was synced.
    if (written && created)
    {
        qxfiles::UniqueFd sync(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folderSynced = sync.Valid() && ::fsync(sync.Get()) == 0;
    }
    if (written && folderSynced)
        return Status::Ok();
    const int reason = written ? errno : error;
    // What did reach the file must not stand for certificates that are never
    // written.
    if (::ftruncate(file, static_cast<off_t>(kept)) == 0)
        ::fsync(file);
    return Status::Failure("The record " + PrintableText(path) + " could not be written: " + std::strerror(reason));
}

} // namespace

// Opens or creates the record, mends its end, builds all lines in one text, writes that durably
// and only then touches the index. A failure up to and including the write is returned as such;
// after it the lines stand and the call succeeds.
Status IssuedRecord::Add(const std::vector<RecordEntry>& entries)
{
    const std::string path = Path();
    const qxfiles::UniqueFd folder = OpenFolder(m_folder);
    if (!folder.Valid())
        return Status::Failure(ErrnoText("Cannot open the certificate store folder " + PrintableText(m_folder)));
    qxfiles::UniqueFd file;
    bool created = false;
    const Status opened = OpenForAppend(folder.Get(), path, file, created);
    if (!opened)
        return opened;
    struct stat before = {};
    if (::fstat(file.Get(), &before) != 0)
        return Status::Failure(ErrnoText("Cannot open the record " + PrintableText(path) + " for writing"));
    std::string note;
    const Status mended = MendTail(file.Get(), path, before, note, m_mended);
    if (!mended)
        return mended;
    // Bound to the record's state after mending and before the append, so Current() below tells
    // whether the index covered everything in front of the new lines.
    RecordIndex index(folder.Get(), m_folder, before);
    const auto kept = static_cast<std::uint64_t>(before.st_size);
    // The header goes into the same write as the first lines. It is also written when mending has
    // cut the record down to nothing.
    std::string text = kept == 0 ? RecordLine::Header() + "\n" : std::string();
    std::vector<RecordIndex::Added> added;
    for (const auto& entry : entries)
    {
        // The offset is taken before the line is added to text, so it points at the line's first
        // byte. With 500 bytes kept and a first line of 200 bytes including its break, the offsets
        // are 500 and 700.
        added.push_back({entry.fingerprint, entry.end, entry.road, kept + text.size()});
        text += RecordLine::Format(entry) + "\n";
    }
    // The index must wait until this has succeeded; otherwise it could lead to lines that
    // WriteDurably has cut off again.
    const Status written = WriteDurably(folder.Get(), file.Get(), created, text, kept, path);
    if (!written)
        return written;
    struct stat now = {};
    Status indexed = Status::Failure(ErrnoText("Cannot examine the record " + PrintableText(path)));
    RecordIndex::Made made;
    // An index that was current only needs the new lines added; one that was out of date is made
    // again from the whole record.
    if (::fstat(file.Get(), &now) == 0)
        indexed = index.Current() ? index.Add(added, now) : index.Make(file.Get(), now, made);
    if (indexed)
        return Status::Ok(note);
    // The lines are on disk by now, so a failed index must not keep the caller from writing the
    // certificates. It is only told in the note.
    return Status::Ok(AndThen(note, indexed.Text() + "; the next run that may write the store makes it again"));
}

namespace
{

// The newest line of the fingerprint, read through the whole record.
Status ScanFor(int file, const std::string& path, const std::string& fingerprint, RecordEntry& entry)
{
    RecordReader reader(file);
    std::string_view line;
    std::string newest;
    std::uint64_t number = 0;
    for (RecordReader::Next next; (next = reader.Read(line)) != RecordReader::Next::End;)
    {
        if (next == RecordReader::Next::Failed)
            return Status::Failure(CannotRead(path, std::strerror(reader.Error())), IssuedRecord::Unreadable);
        if (next == RecordReader::Next::Line && RecordLine::FingerprintOf(line) == fingerprint)
        {
            // Copied, as the next Read gives the view a new value.
            newest.assign(line.data(), line.size());
            number = reader.Number();
        }
    }
    // Zero stands for no match, so the reader's line numbers have to start above it.
    if (number == 0)
        return Status::Failure("this device's certificate authority has no record of issuing it", IssuedRecord::NoLine);
    const Status parsed = RecordLine::Parse(newest, entry);
    if (parsed)
        return parsed;
    return Status::Failure("its line " + std::to_string(number) + " in the record " + PrintableText(path) +
                               " cannot be read: " + parsed.Text() + "; mend that line, or " + kRestart,
                           IssuedRecord::UnreadableLine);
}

} // namespace

Status IssuedRecord::Find(X509* certificate, RecordEntry& entry) const
{
    const std::string fingerprint = Fingerprint(certificate);
    if (fingerprint.empty())
        return Status::Failure("its fingerprint cannot be taken", NoLine);
    return Find(fingerprint, entry);
}

// NoLine is returned only when the record is absent or was scanned to its end, so an index without
// an answer costs a full read but cannot by itself deny a certificate. Failures to open the folder
// or the record carry Unreadable, which lets a caller tell "not issued here" from "cannot say".
Status IssuedRecord::Find(const std::string& fingerprint, RecordEntry& entry) const
{
    const std::string path = Path();
    const qxfiles::UniqueFd folder = OpenFolder(m_folder);
    if (!folder.Valid())
        return Status::Failure(
            ErrnoText("the certificate store folder " + PrintableText(m_folder) + " cannot be opened"), Unreadable);
    qxfiles::UniqueFd file;
    struct stat info = {};
    bool absent = false;
    const Status opened = OpenRecord(folder.Get(), path, false, file, info, absent);
    if (!opened)
        return Status::Failure(opened.Text(), Unreadable);
    if (absent)
        return Status::Failure("this device's certificate authority has no record of issuing it", NoLine);
    // The index's answer is taken only when the line it leads to is the
    // fingerprint's and whole; anything else is looked up in the record.
    const RecordIndex index(folder.Get(), m_folder, info);
    std::uint64_t offset = 0;
    std::string line;
    if (index.Find(fingerprint, offset) && ReadLineAt(file.Get(), offset, line) &&
        RecordLine::FingerprintOf(line) == fingerprint && RecordLine::Parse(line, entry))
        return Status::Ok();
    return ScanFor(file.Get(), path, fingerprint, entry);
}

Status IssuedRecord::LatestEnd(RecordEntry& entry) const
{
    // Cleared first because an empty fingerprint with an Ok status is how "there is none" is told,
    // also when the record is absent.
    entry = RecordEntry();
    const std::string path = Path();
    const qxfiles::UniqueFd folder = OpenFolder(m_folder);
    if (!folder.Valid())
        return Status::Failure(
            ErrnoText("the certificate store folder " + PrintableText(m_folder) + " cannot be opened"));
    qxfiles::UniqueFd file;
    struct stat info = {};
    bool absent = false;
    const Status opened = OpenRecord(folder.Get(), path, false, file, info, absent);
    if (!opened || absent)
        return opened;
    const RecordIndex index(folder.Get(), m_folder, info);
    std::uint64_t offset = 0;
    std::string end;
    std::string line;
    // Unlike Find, this accepts a "no" from the index without a scan, but only when the index is
    // current.
    if (index.Current() && !index.LatestEnd(offset, end))
        return Status::Ok(); // none
    // The line must parse, carry the very end the index named and come from a road outside the
    // store; otherwise the whole record is read.
    if (index.Current() && ReadLineAt(file.Get(), offset, line) && RecordLine::Parse(line, entry) && entry.end == end &&
        !RecordIndex::IsStoreRoad(entry.road))
        return Status::Ok();
    // The attempt above may have filled entry from a line that was then rejected. Its end is the
    // running maximum of the scan and has to start empty.
    entry = RecordEntry();
    RecordReader reader(file.Get());
    std::string_view read;
    for (RecordReader::Next next; (next = reader.Read(read)) != RecordReader::Next::End;)
    {
        if (next == RecordReader::Next::Failed)
            return Status::Failure(CannotRead(path, std::strerror(reader.Error())));
        RecordFields fields;
        // Split comes first as a filter, and a line is parsed only when it beats the best so far.
        // Ends compare as text, so those not in time form are passed over. Of the ends 2026-05-01,
        // 2027-01-01 and 2026-12-31 the second stays; of equal ends the earlier line stays.
        if (next != RecordReader::Next::Line || RecordLine::IsComment(read) || !RecordLine::Split(read, fields) ||
            RecordIndex::IsStoreRoad(fields.road) || !RecordIndex::IsTimeText(fields.end) ||
            fields.end <= std::string_view(entry.end))
            continue;
        RecordLine::Parse(read, entry);
    }
    return Status::Ok();
}

} // namespace Detail
} // namespace qxcertificate

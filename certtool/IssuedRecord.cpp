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
#include "certtool/SafeFile.h"
#include "foundation/files/FileIo.h"
#include "foundation/files/TrustedFile.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

// A device's CA signs a handful of certificates a year; a record this large
// is no record of this tool's.
constexpr std::size_t kMaxRecordSize = 16 * 1024 * 1024;

std::string TimeOf(const ASN1_TIME* time)
{
    struct tm parts = {};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::string SerialOf(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || i2a_ASN1_INTEGER(bio.get(), X509_get0_serialNumber(certificate)) <= 0)
        return {};
    return BioText(bio.get());
}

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
        if (OBJ_obj2txt(dotted, sizeof dotted, object, 1) > 0)
            names.emplace_back(dotted);
    }
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return names;
}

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

// The whole record; an absent one is empty.
bool ReadRecord(int folder, const std::string& path, std::string& text, std::string& error)
{
    qxfiles::UniqueFd file(::openat(folder, IssuedRecord::FileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.Valid())
    {
        if (errno == ENOENT)
            return true;
        error = ErrnoText("Cannot open the record " + PrintableText(path));
        return false;
    }
    const auto read = qxfiles::TrustedFile::ReadOpen(file.Get(), kMaxRecordSize, text);
    if (!read)
    {
        error = "Cannot read the record " + PrintableText(path) +
                (read.problem == qxfiles::TrustedFile::Problem::TooLarge ? ": it is larger than 16 MiB"
                                                                         : std::string(": ") + std::strerror(read.error));
        return false;
    }
    return true;
}

} // namespace

const std::string IssuedRecord::FileName = "QuorixAuthority.issued";

IssuedRecord::IssuedRecord(std::string storeFolder) : m_folder(PairedFiles::WithSlash(storeFolder)) {}

bool IssuedRecord::HoldsLines() const
{
    qxfiles::UniqueFd folder(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string text;
    std::string error;
    // One that cannot be read is not started again over what it may hold.
    if (!folder.Valid() || !ReadRecord(folder.Get(), Path(), text, error))
        return true;
    return text.find('\n') != std::string::npos;
}

std::string IssuedRecord::Fingerprint(X509* certificate)
{
    return certificate ? FingerprintOf(certificate) : std::string();
}

bool IssuedRecord::Describe(X509* certificate, const std::string& road, RecordEntry& entry)
{
    if (!certificate)
        return false;
    entry = RecordEntry();
    entry.serial = SerialOf(certificate);
    entry.fingerprint = FingerprintOf(certificate);
    entry.subject = NameText(X509_get_subject_name(certificate));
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

namespace
{

// The record opened for appending, made with 0644 when it is new (created);
// false with the reason in error.
bool OpenForAppend(int folder, const std::string& path, qxfiles::UniqueFd& file, bool& created, std::string& error)
{
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    created = true;
    file = qxfiles::UniqueFd(::openat(folder, IssuedRecord::FileName.c_str(), flags | O_CREAT | O_EXCL, 0644));
    if (!file.Valid() && errno == EEXIST)
    {
        created = false;
        file = qxfiles::UniqueFd(::openat(folder, IssuedRecord::FileName.c_str(), flags));
    }
    struct stat info = {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0)
    {
        error = SafeFile::WriteError(path, errno);
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        error = "Can't write \"" + PrintableText(path) + "\", it is not a regular file";
        return false;
    }
    // The umask must not decide who may read what was issued.
    if (created && ::fchmod(file.Get(), 0644) != 0)
    {
        error = SafeFile::WriteError(path, errno);
        return false;
    }
    return true;
}

// The length of the record up to its last finished line (keep). A last line
// without its line break is cut off, which repair tells: its certificate was
// never written, as the line was not yet on disk.
bool CutUnfinishedLine(int file, const std::string& old, const std::string& path, std::size_t& keep,
                       std::string& repair, std::string& error)
{
    keep = old.size();
    if (old.empty() || old.back() == '\n')
        return true;
    const std::size_t lastBreak = old.rfind('\n');
    keep = lastBreak == std::string::npos ? 0 : lastBreak + 1;
    if (::ftruncate(file, static_cast<off_t>(keep)) != 0)
    {
        error = SafeFile::WriteError(path, errno);
        return false;
    }
    repair = "Repaired " + PrintableText(path) + ": removed an unfinished last line, left by an interrupted run";
    return true;
}

// The text written whole and on disk, with the folder's entry of a new
// record.
bool WriteDurably(int folder, int file, bool created, const std::string& text, const std::string& path,
                  std::string& error)
{
    if (!qxfiles::FileIo::WriteAll(file, text.data(), text.size()) || ::fsync(file) != 0)
    {
        error = SafeFile::WriteError(path, errno);
        return false;
    }
    if (!created)
        return true;
    qxfiles::UniqueFd sync(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sync.Valid() || ::fsync(sync.Get()) != 0)
    {
        error = SafeFile::WriteError(path, errno);
        return false;
    }
    return true;
}

} // namespace

bool IssuedRecord::Add(const std::vector<RecordEntry>& entries, std::string& repair, std::string& error) const
{
    const std::string path = Path();
    qxfiles::UniqueFd folder(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
    {
        error = SafeFile::WriteError(path, errno);
        return false;
    }
    qxfiles::UniqueFd file;
    bool created = false;
    if (!OpenForAppend(folder.Get(), path, file, created, error))
        return false;
    std::string old;
    if (!created && !ReadRecord(folder.Get(), path, old, error))
        return false;
    std::size_t keep = 0;
    if (!CutUnfinishedLine(file.Get(), old, path, keep, repair, error))
        return false;
    std::string text = keep == 0 ? RecordLine::Header() + "\n" : std::string();
    for (const auto& entry : entries)
        text += RecordLine::Format(entry) + "\n";
    return WriteDurably(folder.Get(), file.Get(), created, text, path, error);
}

bool IssuedRecord::Find(X509* certificate, RecordEntry& entry, std::vector<int>& ignored, std::string& error) const
{
    const std::string fingerprint = Fingerprint(certificate);
    if (fingerprint.empty())
        return false;
    qxfiles::UniqueFd folder(::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string text;
    if (!folder.Valid())
    {
        error = ErrnoText("Cannot open the certificate store folder " + PrintableText(m_folder));
        return false;
    }
    if (!ReadRecord(folder.Get(), Path(), text, error))
        return false;
    bool found = false;
    int number = 0;
    std::size_t start = 0;
    // A last line without its line break was never finished: its
    // certificate was never written.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
    {
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        RecordEntry parsed;
        if (!RecordLine::Parse(line, parsed))
        {
            if (!line.empty() && line[0] != '#')
                ignored.push_back(number);
            continue;
        }
        if (parsed.fingerprint == fingerprint)
        {
            entry = parsed;
            found = true;
        }
    }
    return found;
}

} // namespace Detail
} // namespace qxcertificate

#pragma once

#include <string>
#include <vector>

#include <openssl/x509.h>

#include "certtool/RecordLine.h"
#include "certtool/Status.h"

namespace qxcertificate
{
namespace Detail
{

// The CA's record of what it signed: the file QuorixAuthority.issued in the
// store, one line per certificate (RecordLine), appended to and never
// rewritten. A certificate's line is made durable before the certificate
// file is written, so a crash leaves at most a line for a certificate that
// was never written, never a certificate without its line. Only a run that
// holds the store's lock appends. The record is read as a stream, whatever
// its size; its index (RecordIndex) spares a task reading all of it.
class IssuedRecord
{
public:
    static const std::string FileName;

    // Why a certificate's line was not found (the Number of Find's failure).
    enum Missing : int
    {
        NoLine = 1,         // the record holds no line of it
        UnreadableLine = 2, // its newest line cannot be read
        Unreadable = 3,     // the record itself cannot be read
    };

    explicit IssuedRecord(std::string storeFolder);

    // The record's path.
    std::string Path() const { return m_folder + FileName; }

    // For a run that holds the store's lock and may write it, before it
    // decides anything from the record: a last line without its line break
    // is cut off, and the index is made again when it is out of date. The
    // note says what was mended; a failure, that the record cannot be read.
    Status Prepare();
    // The start of a last line that Prepare or Add cut off in this run, or
    // empty.
    const std::string& Mended() const { return m_mended; }

    // Whether the record holds anything (a record that cannot be read
    // counts: it is not started again over what it may hold).
    bool HoldsLines() const;

    // What the record says of the certificate that it signed on road; false
    // when there is no certificate.
    static bool Describe(X509* certificate, const std::string& road, RecordEntry& entry);
    // "AB:CD:..." of the certificate's DER; empty for no certificate.
    static std::string Fingerprint(X509* certificate);

    // Appends the entries with one write and syncs the record (and, when it
    // is new, the folder) to disk; a new record begins with the header. A
    // write that fails leaves the record as it was. The note tells what was
    // mended on the way (a last line left unfinished) or that the index
    // could not follow.
    Status Add(const std::vector<RecordEntry>& entries);

    // The newest entry with the certificate's fingerprint. A failure's
    // reason follows "is not re-issued: " and its number is a Missing.
    Status Find(X509* certificate, RecordEntry& entry) const;
    // The same for the certificate with that fingerprint.
    Status Find(const std::string& fingerprint, RecordEntry& entry) const;

    // The certificate issued outside the store (on the roads request,
    // reissue and job) that ends last; entry has no fingerprint when there
    // is none. Fails when the record cannot be read.
    Status LatestEnd(RecordEntry& entry) const;

private:
    std::string m_folder;
    std::string m_mended;
};

} // namespace Detail
} // namespace qxcertificate

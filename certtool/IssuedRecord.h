#pragma once

#include <string>
#include <vector>

#include <openssl/x509.h>

#include "certtool/RecordLine.h"

namespace qxcertificate
{
namespace Detail
{

// The CA's record of what it signed: the file QuorixAuthority.issued in the
// store, one line per certificate (RecordLine), appended to and never
// rewritten. A certificate's line is made durable before the certificate
// file is written, so a crash leaves at most a line for a certificate that
// was never written, never a certificate without its line. Only a run that
// holds the store's lock appends.
class IssuedRecord
{
public:
    static const std::string FileName;

    explicit IssuedRecord(std::string storeFolder);

    // The record's path.
    std::string Path() const { return m_folder + FileName; }
    // Whether the record holds a finished line (a comment counts): a record
    // that a killed run left empty holds none.
    bool HoldsLines() const;

    // What the record says of the certificate that it signed on road; false
    // when there is no certificate.
    static bool Describe(X509* certificate, const std::string& road, RecordEntry& entry);
    // "AB:CD:..." of the certificate's DER; empty for no certificate.
    static std::string Fingerprint(X509* certificate);

    // Appends the entries with one write and syncs the record (and, when it
    // is new, the folder) to disk; a new record begins with the header. A
    // line that a killed run left unfinished at the end is cut off first,
    // which repair tells. False with the reason in error.
    bool Add(const std::vector<RecordEntry>& entries, std::string& repair, std::string& error) const;

    // The newest entry with the certificate's fingerprint. False when there
    // is none; error is then set when the record cannot be read. ignored gets
    // the numbers of lines that are neither comments nor entries.
    bool Find(X509* certificate, RecordEntry& entry, std::vector<int>& ignored,
              std::string& error) const;

private:
    std::string m_folder;
};

} // namespace Detail
} // namespace qxcertificate

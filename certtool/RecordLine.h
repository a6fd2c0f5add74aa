#pragma once

#include <string>
#include <vector>

namespace qxcertificate
{
namespace Detail
{

// What the CA's record says of one certificate it signed.
struct RecordEntry
{
    std::string serial;      // hexadecimal, as openssl prints it
    std::string fingerprint; // SHA-256 of the DER, "AB:CD:...", as openssl x509 -fingerprint -sha256 prints it
    std::string subject;     // "O = QuorixGmbH, CN = Mqtt-Broker"
    // Extended key usages as OpenSSL names them ("serverAuth"); "CA" for a
    // certificate authority.
    std::vector<std::string> purposes;
    std::vector<std::string> dnsNames; // subjectAltName
    std::string start;                 // "2030-01-01 00:00:00", UTC
    std::string end;
    std::string road; // how it was signed: create, renew, request, reissue, job, earlier
};

// One line of the record: the eight fields of an entry in that order,
// separated by tabs, "-" for an empty list, lists joined by "," (purposes) and
// ", " (DNS:name). A field never holds a tab or a line break: control
// characters are written as \xNN (PrintableText). Lines that begin with "#"
// and empty lines are comments.
class RecordLine
{
public:
    // The first line of a new record: the fields' names.
    static std::string Header();
    // Without the line break.
    static std::string Format(const RecordEntry& entry);
    // False for a comment or a line that is not one of the record's: another
    // number of fields, a list entry that is no name.
    static bool Parse(const std::string& line, RecordEntry& entry);
    // The DNS names and purposes of a record may be edited by hand: what an
    // entry of either may be.
    static bool IsName(const std::string& text);
};

} // namespace Detail
} // namespace qxcertificate

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "certtool/Status.h"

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

// The eight fields of a line as they stand in it.
struct RecordFields
{
    std::string_view serial;
    std::string_view fingerprint;
    std::string_view subject;
    std::string_view purposes;
    std::string_view dnsNames;
    std::string_view start;
    std::string_view end;
    std::string_view road;
};

// One line of the record: the eight fields of an entry in that order,
// separated by tabs, "-" for an empty list, lists joined by "," (purposes) and
// ", " (DNS:name). A field never holds a tab or a line break, nor a character
// that a Unicode line reader splits on: those are written as \xNN
// (PrintableText). Lines that begin with "#" and empty lines are comments.
class RecordLine
{
public:
    // The first line of a new record: the fields' names.
    static std::string Header();
    // Without the line break.
    static std::string Format(const RecordEntry& entry);
    static bool IsComment(std::string_view line);
    // The fields of a line that is not a comment; a failure says why it is
    // not one of the record's, phrased to follow a colon ("it has 7 fields,
    // not 8"). Allocates nothing.
    static Status Split(std::string_view line, RecordFields& fields);
    // Split, and the entry the fields give.
    static Status Parse(std::string_view line, RecordEntry& entry);
    // The fingerprint field of a line, or empty: enough to know whose line
    // it is when the rest of it cannot be read.
    static std::string_view FingerprintOf(std::string_view line);
    // The DNS names and purposes of a record may be edited by hand: what an
    // entry of either may be.
    static bool IsName(std::string_view text);
};

} // namespace Detail
} // namespace qxcertificate

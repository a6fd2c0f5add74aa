/*
 * Turns an entry into one line of tab-separated text and back. Format writes, and Split cuts a
 * line into views and checks them without copying; Parse builds on Split and makes strings and
 * lists from its views. "-" stands for an empty field, so that the count of eight holds in both
 * directions. FingerprintOf goes its own way, without the checks, for lines that Split refuses.
 */
#include "certtool/RecordLine.h"

#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PrintableText.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

const char kSeparator = '\t';
const std::string kNone = "-";
const std::string kDnsPrefix = "DNS:";
constexpr std::size_t kFields = 8;

// Calls each(part) for the parts of text between separators; stops at the
// first part for which each answers false and answers false then.
template <typename Each>
bool ForEachPart(std::string_view text, std::string_view separator, Each each)
{
    // Empty parts are passed on too: "a,,b" gives "a", "" and "b", and an empty text gives one
    // empty part. That is how a stray comma in a list comes to be refused.
    for (std::size_t start = 0;;)
    {
        const std::size_t at = text.find(separator, start);
        if (!each(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)))
            return false;
        if (at == std::string_view::npos)
            return true;
        start = at + separator.size();
    }
}

// Two names with the prefix "DNS:" become "DNS:a.example, DNS:b.example". Each item is made
// printable by itself, before the separators go in.
std::string Join(const std::vector<std::string>& items, const std::string& prefix, const std::string& separator)
{
    if (items.empty())
        return kNone;
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : separator) + prefix + PrintableText(item);
    return text;
}

// The prefix is compared first, so the second substr never starts past the end of a short entry.
bool IsDnsEntry(std::string_view entry)
{
    return entry.substr(0, kDnsPrefix.size()) == kDnsPrefix &&
           OpenSslCertificateProcessing::IsValidDnsName(std::string(entry.substr(kDnsPrefix.size())));
}

std::string Shown(std::string_view text) { return "\"" + PrintableText(std::string(text)) + "\""; }

} // namespace

// ASCII letters and digits whatever the locale, and "-", "." and "_". A blank is refused, so the
// purposes "a, b" fail at " b".
bool RecordLine::IsName(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
    {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

std::string RecordLine::Header()
{
    return "# serial\tsha256 fingerprint\tsubject\tpurposes\tsubjectAltName\tstart (UTC)\tend (UTC)\troad";
}

// Checks nothing: an entry without a fingerprint is written with "-" there, and Split will refuse
// that line.
std::string RecordLine::Format(const RecordEntry& entry)
{
    const std::string fields[] = {
        PrintableText(entry.serial),     PrintableText(entry.fingerprint), PrintableText(entry.subject),
        Join(entry.purposes, "", ","),   Join(entry.dnsNames, kDnsPrefix, ", "),
        PrintableText(entry.start),      PrintableText(entry.end),         PrintableText(entry.road),
    };
    std::string line;
    // An empty line marks the first field. This works because an empty field is written as "-", so
    // the line is not empty after it.
    for (const auto& field : fields)
        line += (line.empty() ? "" : std::string(1, kSeparator)) + (field.empty() ? kNone : field);
    return line;
}

bool RecordLine::IsComment(std::string_view line) { return line.empty() || line[0] == '#'; }

// The text between the first and second tab, or up to the end if there is no second: a line cut
// off after its fingerprint still gives it. The view points into line and lives no longer than its
// text.
std::string_view RecordLine::FingerprintOf(std::string_view line)
{
    if (IsComment(line))
        return {};
    const std::size_t first = line.find(kSeparator);
    if (first == std::string_view::npos)
        return {};
    const std::size_t second = line.find(kSeparator, first + 1);
    return line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

// The views point into line, which must outlive them. After a failure, fields may already be
// filled in part.
Status RecordLine::Split(std::string_view line, RecordFields& fields)
{
    std::string_view* const targets[kFields] = {&fields.serial,   &fields.fingerprint, &fields.subject,
                                                &fields.purposes, &fields.dnsNames,    &fields.start,
                                                &fields.end,      &fields.road};
    std::size_t count = 0;
    ForEachPart(line, std::string_view(&kSeparator, 1),
                [&](std::string_view part)
                {
                    // Parts past the eighth are counted but not stored, so the message can give
                    // the true number.
                    if (count < kFields)
                        *targets[count] = part;
                    ++count;
                    return true;
                });
    if (count != kFields)
        return Status::Failure("it has " + std::to_string(count) + (count == 1 ? " field" : " fields") + ", not 8");
    if (fields.fingerprint.empty() || fields.fingerprint == kNone)
        return Status::Failure("it has no fingerprint");
    if (fields.purposes != kNone &&
        !ForEachPart(fields.purposes, ",", [](std::string_view purpose) { return IsName(purpose); }))
        return Status::Failure("its purposes " + Shown(fields.purposes) + " are no list of names");
    if (fields.dnsNames != kNone && !ForEachPart(fields.dnsNames, ", ", IsDnsEntry))
        return Status::Failure("its subjectAltName " + Shown(fields.dnsNames) + " is no list of DNS names");
    return Status::Ok();
}

// Built in a local entry and moved at the end, so a failure leaves the caller's entry as it was.
// The times and the road are copied unchecked, and escapes such as \x09 stay as written.
Status RecordLine::Parse(std::string_view line, RecordEntry& entry)
{
    RecordFields fields;
    Status split = Split(line, fields);
    if (!split)
        return split;
    RecordEntry parsed;
    parsed.serial = fields.serial;
    parsed.fingerprint = fields.fingerprint;
    parsed.subject = fields.subject;
    parsed.start = fields.start;
    parsed.end = fields.end;
    parsed.road = fields.road;
    // Without this test an empty list would come back as one purpose named "-".
    if (fields.purposes != kNone)
        ForEachPart(fields.purposes, ",",
                    [&parsed](std::string_view purpose)
                    {
                        parsed.purposes.emplace_back(purpose);
                        return true;
                    });
    if (fields.dnsNames != kNone)
        ForEachPart(fields.dnsNames, ", ",
                    [&parsed](std::string_view name)
                    {
                        // Split has made sure that the prefix is there, so cutting it off cannot
                        // run past the end.
                        parsed.dnsNames.emplace_back(name.substr(kDnsPrefix.size()));
                        return true;
                    });
    entry = std::move(parsed);
    return Status::Ok();
}

} // namespace Detail
} // namespace qxcertificate

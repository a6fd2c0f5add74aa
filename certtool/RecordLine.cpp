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

std::vector<std::string> Split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + separator.size();
    }
}

std::string Join(const std::vector<std::string>& items, const std::string& prefix, const std::string& separator)
{
    if (items.empty())
        return kNone;
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : separator) + prefix + PrintableText(item);
    return text;
}

} // namespace

bool RecordLine::IsName(const std::string& text)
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

std::string RecordLine::Format(const RecordEntry& entry)
{
    const std::string fields[] = {
        PrintableText(entry.serial),     PrintableText(entry.fingerprint), PrintableText(entry.subject),
        Join(entry.purposes, "", ","),   Join(entry.dnsNames, kDnsPrefix, ", "),
        PrintableText(entry.start),      PrintableText(entry.end),         PrintableText(entry.road),
    };
    std::string line;
    for (const auto& field : fields)
        line += (line.empty() ? "" : std::string(1, kSeparator)) + (field.empty() ? kNone : field);
    return line;
}

bool RecordLine::Parse(const std::string& line, RecordEntry& entry)
{
    if (line.empty() || line[0] == '#')
        return false;
    const auto fields = Split(line, std::string(1, kSeparator));
    if (fields.size() != 8)
        return false;
    RecordEntry parsed;
    parsed.serial = fields[0];
    parsed.fingerprint = fields[1];
    parsed.subject = fields[2];
    parsed.start = fields[5];
    parsed.end = fields[6];
    parsed.road = fields[7];
    if (parsed.fingerprint == kNone || parsed.fingerprint.empty())
        return false;
    if (fields[3] != kNone)
    {
        for (const auto& purpose : Split(fields[3], ","))
        {
            if (!IsName(purpose))
                return false;
            parsed.purposes.push_back(purpose);
        }
    }
    if (fields[4] != kNone)
    {
        for (const auto& name : Split(fields[4], ", "))
        {
            if (name.compare(0, kDnsPrefix.size(), kDnsPrefix) != 0 ||
                !OpenSslCertificateProcessing::IsValidDnsName(name.substr(kDnsPrefix.size())))
                return false;
            parsed.dnsNames.push_back(name.substr(kDnsPrefix.size()));
        }
    }
    entry = parsed;
    return true;
}

} // namespace Detail
} // namespace qxcertificate

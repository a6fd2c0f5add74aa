#pragma once

#include <cstdint>
#include <iostream>
#include <string>

#include <boost/format.hpp>

#include "certtool/PrintableText.h"
#include "certtool/Sentence.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxcertificate
{
namespace Detail
{

// A log text as the operator reads it: what failed first, the place in the
// code after it. "[Sandovar] OpenSslCertificateProcessing::ReadCertificate
// Could not load certificate" is told as "Could not load certificate
// ([Sandovar] OpenSslCertificateProcessing::ReadCertificate)"; a text without
// such a place stays as it is.
inline std::string OperatorLine(const std::string& text)
{
    const std::string tag = "[Sandovar] ";
    const std::size_t from = text.compare(0, tag.size(), tag) == 0 ? tag.size() : 0;
    const std::size_t end = text.find(' ', from);
    if (end == std::string::npos || text.find("::", from) > end)
        return text;
    std::string where = text.substr(0, end);
    if (where.back() == ':')
        where.pop_back();
    return Sentence(text.substr(end + 1)) + " (" + where + ")";
}

// The certificate code logs narrow texts. keysmith runs without the
// foundation logger, so a failure's reason (error level and above) also goes
// to standard error as a line of its own; otherwise the user would only see
// the task's one-line summary. Verbose notes stay in the log, and the log
// keeps each text as it is.
inline void CertLog(const std::string& text, std::int32_t level = qxhelper::LogLevelError)
{
    if (level >= qxhelper::LogLevelError)
        std::cerr << OperatorLine(text) << std::endl;
    if (qxhelper::GetLogLevel() <= level)
        qxhelper::LogMessage(qxstd::FromUtf8(text), level);
}

inline void CertLog(const std::string& format, const std::string& argument,
                    std::int32_t level = qxhelper::LogLevelError)
{
    if (level < qxhelper::LogLevelError && qxhelper::GetLogLevel() > level)
        return;
    std::string text;
    try
    {
        text = (boost::format(format) % PrintableText(argument)).str();
    }
    catch (const boost::io::format_error&)
    {
        text = format + " " + PrintableText(argument);
    }
    CertLog(text, level);
}

} // namespace Detail
} // namespace qxcertificate

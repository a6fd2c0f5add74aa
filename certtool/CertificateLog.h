#pragma once

#include <cstdint>
#include <iostream>
#include <string>

#include <boost/format.hpp>

#include "certtool/PrintableText.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxcertificate
{
namespace Detail
{

// The certificate code logs narrow texts. keysmith runs without the
// foundation logger, so a failure's reason (error level and above) also goes
// to standard error as a line of its own; otherwise the user would only see
// the task's one-line summary. Verbose notes stay in the log.
inline void CertLog(const std::string& text, std::int32_t level = qxhelper::LogLevelError)
{
    if (level >= qxhelper::LogLevelError)
        std::cerr << text << std::endl;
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

#pragma once

#include <cstdint>
#include <string>

#include <boost/format.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"

namespace qxcertificate
{
namespace Detail
{

// The certificate code logs narrow texts; the text is only built when the
// logger would write it.
inline void CertLog(const std::string& text, std::int32_t level = qxhelper::LogLevelError)
{
    if (qxhelper::GetLogLevel() <= level)
        qxhelper::LogMessage(qxstd::FromUtf8(text), level);
}

inline void CertLog(const std::string& format, const std::string& argument,
                    std::int32_t level = qxhelper::LogLevelError)
{
    if (qxhelper::GetLogLevel() <= level)
        qxhelper::LogFormat(boost::wformat(qxstd::FromUtf8(format)) % qxstd::FromUtf8(argument),
                            level);
}

// Password callback for every private-key read: refusing to give a
// passphrase makes an encrypted key fail at once instead of prompting on the
// terminal of a script.
inline int NoPassphrase(char*, int, int, void*)
{
    return 0;
}

} // namespace Detail
} // namespace qxcertificate

#pragma once

#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace qxcertificate
{

// A certificate with its keys as PEM texts and its validity as UTC times.
// Immutable once made; shared between its holders.
class ICertificate
{
public:
    virtual const std::string& GetCommonName() const = 0;
    virtual const std::string& GetCertificate() const = 0;
    virtual const std::string& GetPrivateKey() const = 0;
    virtual const std::string& GetPublicKey() const = 0;
    virtual const std::vector<std::string>& GetListA() const = 0;
    virtual const std::vector<std::string>& GetListB() const = 0;
    virtual boost::posix_time::ptime GetNotBefore() const = 0;
    virtual boost::posix_time::ptime GetNotAfter() const = 0;
    // True while the current UTC second lies within [notBefore, notAfter].
    virtual bool IsValid() const = 0;
    // Calendar days from today (UTC) to the day of notAfter; a special value
    // when either date is not a real date.
    virtual boost::gregorian::date_duration GetRemainingDays() const = 0;
    virtual ~ICertificate() = default;
};

} // namespace qxcertificate

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "certtool/ICertificate.h"
#include "certtool/OpenSslHandles.h"

namespace qxcertificate
{

class Certificate : public ICertificate
{
public:
    // The only way certificates are made. Times are texts of the form
    // "YYYY-MM-DD HH:MM:SS[.fff]" (UTC); an empty name, certificate or time
    // text, or a time that does not parse, gives the empty pointer. The
    // objects are those that the texts were made from, when there are any.
    static std::shared_ptr<ICertificate> Factory(const std::string& commonName,
                                                 const std::string& certificate,
                                                 const std::string& privateKey,
                                                 const std::string& publicKey,
                                                 const std::string& notBefore,
                                                 const std::string& notAfter,
                                                 Detail::X509Ptr parsedCertificate = {},
                                                 Detail::EvpPkeyPtr parsedPrivateKey = {});

    Certificate(std::string commonName, std::string certificate, std::string privateKey,
                std::string publicKey, boost::posix_time::ptime notBefore,
                boost::posix_time::ptime notAfter, Detail::X509Ptr parsedCertificate = {},
                Detail::EvpPkeyPtr parsedPrivateKey = {});

    const std::string& GetCommonName() const override { return m_commonName; }
    const std::string& GetCertificate() const override { return m_certificate; }
    const std::string& GetPrivateKey() const override { return m_privateKey; }
    const std::string& GetPublicKey() const override { return m_publicKey; }
    const std::vector<std::string>& GetListA() const override { return m_listA; }
    const std::vector<std::string>& GetListB() const override { return m_listB; }
    boost::posix_time::ptime GetNotBefore() const override { return m_notBefore; }
    boost::posix_time::ptime GetNotAfter() const override { return m_notAfter; }
    bool IsValid() const override;
    boost::gregorian::date_duration GetRemainingDays() const override;
    X509* GetParsedCertificate() const override { return m_parsedCertificate.get(); }
    EVP_PKEY* GetParsedPrivateKey() const override { return m_parsedPrivateKey.get(); }

    // The same answers for a given moment, so that the bounds can be checked
    // without waiting for the clock.
    bool IsValidAt(const boost::posix_time::ptime& now) const;
    boost::gregorian::date_duration GetRemainingDaysFrom(const boost::gregorian::date& today) const;

private:
    std::string m_commonName;
    std::string m_certificate;
    std::string m_privateKey;
    std::string m_publicKey;
    std::vector<std::string> m_listA;
    std::vector<std::string> m_listB;
    boost::posix_time::ptime m_notBefore;
    boost::posix_time::ptime m_notAfter;
    Detail::X509Ptr m_parsedCertificate;
    Detail::EvpPkeyPtr m_parsedPrivateKey;
};

} // namespace qxcertificate

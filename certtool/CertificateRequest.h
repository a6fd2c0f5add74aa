#pragma once

#include <string>

#include "certtool/ICertificateRequest.h"

namespace qxcertificate
{

class CertificateRequest : public ICertificateRequest
{
public:
    CertificateRequest(std::string commonName, std::string organisation, std::string request,
                       std::string privateKey);

    const std::string& GetCommonName() const override { return m_commonName; }
    const std::string& GetOrganisation() const override { return m_organisation; }
    const std::string& GetPrivateKey() const override { return m_privateKey; }
    const std::string& GetRequest() const override { return m_request; }

private:
    std::string m_commonName;
    std::string m_organisation;
    std::string m_request;
    std::string m_privateKey;
};

} // namespace qxcertificate

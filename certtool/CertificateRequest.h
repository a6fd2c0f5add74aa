/*
 * Carries a certificate request and its private key in two forms, as text and as parsed OpenSSL
 * objects; the constructor sets both and no method changes a field later.
 */
#pragma once

#include <string>

#include "certtool/ICertificateRequest.h"
#include "certtool/OpenSslHandles.h"

namespace qxcertificate
{

class CertificateRequest : public ICertificateRequest
{
public:
    // Without the last two arguments the handles stay empty and the parsed getters return null,
    // even when the texts are filled.
    CertificateRequest(std::string commonName, std::string organisation, std::string request,
                       std::string privateKey, Detail::X509ReqPtr parsedRequest = {},
                       Detail::EvpPkeyPtr parsedPrivateKey = {});

    const std::string& GetCommonName() const override { return m_commonName; }
    const std::string& GetOrganisation() const override { return m_organisation; }
    const std::string& GetPrivateKey() const override { return m_privateKey; }
    const std::string& GetRequest() const override { return m_request; }
    // Still owned by the handle: the caller must not free it.
    X509_REQ* GetParsedRequest() const override { return m_parsedRequest.get(); }
    EVP_PKEY* GetParsedPrivateKey() const override { return m_parsedPrivateKey.get(); }

private:
    std::string m_commonName;
    std::string m_organisation;
    std::string m_request;
    std::string m_privateKey;
    Detail::X509ReqPtr m_parsedRequest;
    Detail::EvpPkeyPtr m_parsedPrivateKey;
};

} // namespace qxcertificate

/*
 * Moves the four texts and both OpenSSL handles into the object; nothing is parsed or compared
 * here, so text and handle describe the same request only if the caller made them match.
 */
#include "certtool/CertificateRequest.h"

#include <utility>

namespace qxcertificate
{

CertificateRequest::CertificateRequest(std::string commonName, std::string organisation,
                                       std::string request, std::string privateKey,
                                       Detail::X509ReqPtr parsedRequest, Detail::EvpPkeyPtr parsedPrivateKey)
    : m_commonName(std::move(commonName))
    , m_organisation(std::move(organisation))
    , m_request(std::move(request))
    , m_privateKey(std::move(privateKey))
    , m_parsedRequest(std::move(parsedRequest))
    , m_parsedPrivateKey(std::move(parsedPrivateKey))
{
}

} // namespace qxcertificate

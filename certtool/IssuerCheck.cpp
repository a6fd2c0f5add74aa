/*
 * Tells whether a CA issued a certificate, by comparing names first and verifying the signature
 * second, and words the reason when it did not.
 */
#include "certtool/IssuerCheck.h"

#include <openssl/err.h>

#include "certtool/OpenSslHandles.h"
#include "certtool/PrintableText.h"

namespace qxcertificate
{
namespace Detail
{

std::string IssuerCheck::Refusal(X509* certificate, X509* ca)
{
    if (!certificate)
        return "it holds no readable certificate";
    if (!ca)
        return "the certificate authority cannot be read";
    if (X509_NAME_cmp(X509_get_issuer_name(certificate), X509_get_subject_name(ca)) != 0)
        return "its issuer is \"" + PrintableText(NameText(X509_get_issuer_name(certificate))) +
               "\", not this device's certificate authority";
    EVP_PKEY* caKey = X509_get0_pubkey(ca);
    if (!caKey || X509_verify(certificate, caKey) != 1)
    {
        // A failed verification leaves entries in OpenSSL's error queue, which later code would
        // take for its own error.
        ERR_clear_error();
        return "its signature does not verify under the key of this device's certificate authority";
    }
    return {};
}

} // namespace Detail
} // namespace qxcertificate

#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace qxcertificate
{
namespace Detail
{

// What the device CA certifies. A certificate is only as strong as the key
// it names and the proof that the requester holds that key, so a request is
// taken only with
//   - an RSA key of at least 2048 bits with the public exponent 65537,
//   - an EC key on the named curve P-256, P-384 or P-521, or
//   - an Ed25519 key,
// signed with SHA-256, SHA-384 or SHA-512 (or SHA-3 of those sizes; Ed25519
// brings its own hash). RSA-PSS keys and PSS signatures are refused: the
// broker, the agent and the cloud side all speak PKCS #1 v1.5 and ECDSA, and a
// PSS key cannot serve TLS peers that do not.
//
// The request's subject is copied into the certificate (its common name
// replaced), so each of its attributes but the common name must be text that
// every verifier reads the same: a PrintableString (of that type's letters)
// or a UTF8String, without control characters (NUL among them), within its
// bound: C two letters, O, OU, L, ST and every other attribute 64
// characters. An IA5String such as emailAddress, a BMPString or a 10,000
// character O is refused.
//
// Each refusal is a reason phrased to follow "The request is refused: ",
// such as "its RSA key has 1024 bits; at least 2048 are required"; an empty
// text means the request is acceptable.
class RequestPolicy
{
public:
    // The key, the signature algorithm and the subject of a parsed request,
    // without checking the signature itself.
    static std::string Refusal(X509_REQ* request, EVP_PKEY* key);

    // A whole request (null: one that could not be read): its key and
    // signature algorithm acceptable, and its signature made by its own key.
    static std::string Refusal(X509_REQ* request);

    // The key alone, for a request made over an existing certificate's key.
    static std::string KeyRefusal(EVP_PKEY* key);

    // The subject attributes that reach the certificate.
    static std::string SubjectRefusal(const X509_NAME* subject);
};

} // namespace Detail
} // namespace qxcertificate

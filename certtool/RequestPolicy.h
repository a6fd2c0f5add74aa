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
// replaced), so it is bounded as a whole and in its parts: at most 16
// attributes, each of a documented kind (C, ST, L, street, postalCode, O, OU,
// CN, title, serialNumber, GN, SN, initials, pseudonym, UID, DC,
// emailAddress), each kind once but OU and DC up to four times; and each
// attribute but the common name text that every verifier reads the same:
// emailAddress and DC an IA5String, the others a PrintableString (of that
// type's letters) or a UTF8String, without control characters (NUL among
// them) or invisible ones (PrintableText's InvisibleCharacterKind), within
// its bound: C two letters, every other attribute 64 characters. A BMPString,
// a 10,000 character O, two C or 8,000 OU are refused. RSA keys have at most
// 16384 bits: a certificate this CA signs stays under 16 KiB.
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

    // The certificate's own name beside its CA's (ca): the common name it is
    // issued under is not the CA's, and under the CA's organisation the
    // subject names nothing but that and the common name.
    static std::string IssuedNameRefusal(const X509_NAME* subject, const std::string& commonName, X509* ca);

    // Whether two values of the attribute field ("CN", "O") name the same,
    // as verifiers compare names (letter case and runs of blanks aside).
    static bool SameName(const char* field, const std::string& a, const std::string& b);
};

} // namespace Detail
} // namespace qxcertificate

/*
 * Decides whether a certificate signing request may be certified, and answers with the first
 * reason against it or with an empty text. The checks run from the key over the signature
 * algorithm to the subject, and the signature itself is verified last, once the key is known to be
 * of an accepted kind and size. The subject is judged against one table of attribute rules, which
 * also supplies the list shown in the refusal. IssuedNameRefusal is a separate question that needs
 * the CA's certificate, and the Refusal methods do not ask it. Failed OpenSSL calls that are
 * answered here have their errors cleared, so that they do not turn up in a later report.
 */
#include "certtool/RequestPolicy.h"

#include <cstdio>
#include <iterator>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "certtool/CertificateFields.h"
#include "certtool/OpenSslHandles.h"
#include "certtool/PrintableText.h"

namespace qxcertificate
{
namespace Detail
{
namespace
{

std::string EntryText(const X509_NAME_ENTRY* entry)
{
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    return data ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                              static_cast<std::size_t>(ASN1_STRING_length(data)))
                : std::string();
}

// Only the first entry of the kind is read; a name without one gives an empty text.
std::string NameEntryText(const X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    return index < 0 ? std::string() : EntryText(X509_NAME_get_entry(name, index));
}

constexpr int kLeastRsaBits = 2048;
// With the bounds of the subject below, a certificate stays under 16 KiB.
constexpr int kMostRsaBits = 16384;
constexpr unsigned long kRsaExponent = 65537;

// A parameter the key does not have, or one too long for the buffer, gives an empty text. The
// callers compare the result with fixed names, so an empty one matches none of them.
std::string PolicyParam(EVP_PKEY* key, const char* name)
{
    char text[80] = {};
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, name, text, sizeof text, &length) != 1)
    {
        ERR_clear_error();
        return {};
    }
    return std::string(text, length);
}

// Both bounds are inclusive: 2048 and 16384 bits pass, 2047 and 16385 do not. The size is tested
// before the exponent is fetched.
std::string RsaRefusal(EVP_PKEY* key)
{
    const int bits = EVP_PKEY_get_bits(key);
    if (bits < kLeastRsaBits)
        return "its RSA key has " + std::to_string(bits) + " bits; at least " + std::to_string(kLeastRsaBits) +
               " are required";
    if (bits > kMostRsaBits)
        return "its RSA key has " + std::to_string(bits) + " bits; at most " + std::to_string(kMostRsaBits) +
               " are accepted";
    // With a null pointer given, the call allocates the number itself, and the caller must free
    // it; BignumPtr takes that over.
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &raw) != 1)
    {
        ERR_clear_error();
        return "its RSA key has no readable public exponent";
    }
    BignumPtr exponent(raw);
    if (BN_is_word(exponent.get(), kRsaExponent))
        return {};
    char* decimal = BN_bn2dec(exponent.get());
    // The digits are copied before their buffer is freed. A failed conversion shows "?", and
    // OPENSSL_free accepts the null pointer.
    const std::string shown = decimal ? decimal : "?";
    OPENSSL_free(decimal);
    return "its RSA key has the public exponent " + shown + "; only 65537 is accepted";
}

std::string EcRefusal(EVP_PKEY* key)
{
    // A key read from explicit curve parameters may still be matched to a
    // named curve by the library; verifiers refuse it all the same.
    int explicitCurve = 0;
    // When the key does not offer this flag, explicitCurve stays 0 and the encoding read next
    // decides alone.
    if (EVP_PKEY_get_int_param(key, OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS, &explicitCurve) != 1)
        ERR_clear_error();
    if (explicitCurve != 0 || PolicyParam(key, OSSL_PKEY_PARAM_EC_ENCODING) == OSSL_PKEY_EC_ENCODING_EXPLICIT)
        return "its EC key gives its curve as explicit parameters; only the named curves P-256, P-384 and "
               "P-521 are accepted";
    // The library calls P-256 "prime256v1", so that is the name compared and also the style in
    // which a refused curve is shown.
    const std::string curve = PolicyParam(key, OSSL_PKEY_PARAM_GROUP_NAME);
    if (curve == SN_X9_62_prime256v1 || curve == SN_secp384r1 || curve == SN_secp521r1)
        return {};
    return "its EC key is on the curve " + (curve.empty() ? std::string("(unknown)") : curve) +
           "; only P-256, P-384 and P-521 are accepted";
}

// This is a list of what is accepted: SHA-1, SHA-224, MD5 and NID_undef all end in the default,
// and so would a hash added to the library later.
bool StrongDigest(int digest)
{
    switch (digest)
    {
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
    case NID_sha3_256:
    case NID_sha3_384:
    case NID_sha3_512:
        return true;
    default:
        return false;
    }
}

// Reads only which algorithm the request claims; whether the signature is right is settled by
// X509_REQ_verify in the one-argument Refusal.
std::string SignatureRefusal(X509_REQ* request, EVP_PKEY* key)
{
    const int signature = X509_REQ_get_signature_nid(request);
    // PSS keeps its hash in the algorithm's parameters and not in its identifier, so the lookup
    // below could not name one. It is answered first to give the real reason.
    if (signature == NID_rsassaPss)
        return "it is signed with RSA-PSS; RSA requests must be signed with PKCS #1 v1.5";
    int digest = NID_undef;
    int algorithm = NID_undef;
    // Splits the identifier into its hash and key algorithm: sha256WithRSAEncryption gives
    // NID_sha256 and NID_rsaEncryption.
    if (OBJ_find_sigid_algs(signature, &digest, &algorithm) != 1)
    {
        const char* name = OBJ_nid2ln(signature);
        return std::string("its signature algorithm ") + (name ? name : "(unknown)") + " is not accepted";
    }
    // Ed25519 has no separate hash, so the lookup leaves digest undefined and StrongDigest would
    // refuse it. The exception holds only when the key is Ed25519 too; the same identifier over an
    // RSA key falls through and is refused with "no known hash".
    if (algorithm == NID_ED25519 && EVP_PKEY_is_a(key, "ED25519"))
        return {};
    if (!StrongDigest(digest))
    {
        const char* name = digest == NID_undef ? nullptr : OBJ_nid2sn(digest);
        return std::string("its signature uses ") + (name ? name : "no known hash") +
               "; SHA-256 or stronger is required";
    }
    return {};
}

// Longest attribute text but the country's (RFC 5280's bound for O, OU and
// CN, taken for every attribute a request may bring).
constexpr std::size_t kLongestAttribute = 64;
// Attributes of a subject in all: a certificate stays a few KiB.
constexpr int kMostAttributes = 16;

// The texts are worded to follow "is " in AttributeRefusal.
const char* StringTypeName(int type)
{
    switch (type)
    {
    case V_ASN1_IA5STRING:
        return "an IA5String";
    case V_ASN1_UTF8STRING:
        return "a UTF8String";
    case V_ASN1_PRINTABLESTRING:
        return "a PrintableString";
    case V_ASN1_BMPSTRING:
        return "a BMPString";
    case V_ASN1_T61STRING:
        return "a TeletexString";
    case V_ASN1_UNIVERSALSTRING:
        return "a UniversalString";
    case V_ASN1_VISIBLESTRING:
        return "a VisibleString";
    case V_ASN1_NUMERICSTRING:
        return "a NumericString";
    default:
        return "of another string type";
    }
}

// The ranges are written out because isalnum depends on the locale. Characters such as @, &, * and
// _ are not in the type's set, so a name that holds one must come as a UTF8String.
bool IsPrintableStringCharacter(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    for (const char allowed : std::string(" '()+,-./:=?"))
        if (c == static_cast<unsigned char>(allowed))
            return true;
    return false;
}

// Values below 0x100 come out as a byte, 7 as \x07, and higher ones as a code point, 0x202e as
// U+202E.
std::string EscapedCharacter(unsigned long character)
{
    char text[32];
    std::snprintf(text, sizeof text, character < 0x100 ? "\\x%02lx" : "U+%04lX", character);
    return text;
}

// Why the characters of a PrintableString, a UTF8String or an IA5String may
// not reach a certificate; empty when they may, with their count in
// characters.
std::string CharacterRefusal(int type, const unsigned char* bytes, int length, std::size_t& characters)
{
    characters = 0;
    // The position moves by the bytes of a character while the count moves by one: "Zürich" in
    // UTF-8 has 7 bytes and counts as 6.
    for (int at = 0; at < length; ++characters)
    {
        unsigned long character = bytes[at];
        int size = 1;
        if (type == V_ASN1_UTF8STRING)
        {
            // Zero or less means a malformed or cut-off sequence. Past this test size is at least
            // 1, so the loop always moves on.
            size = UTF8_getc(bytes + at, length - at, &character);
            if (size <= 0)
                return "is not valid UTF-8";
        }
        else if (type == V_ASN1_PRINTABLESTRING && !IsPrintableStringCharacter(bytes[at]))
            return "holds " + EscapedCharacter(character) + ", which a PrintableString may not hold";
        else if (type == V_ASN1_IA5STRING && bytes[at] >= 0x80)
            return "holds " + EscapedCharacter(character) + ", which an IA5String may not hold";
        // The test is on the decoded character, so it also catches controls written as two bytes:
        // C2 85 in UTF-8 is U+0085. NUL falls under the first range, DEL is 0x7f.
        if (character < 0x20 || (character >= 0x7f && character <= 0x9f))
            return "holds the control character " + EscapedCharacter(character);
        if (const char* kind = InvisibleCharacterKind(character))
            return "holds " + EscapedCharacter(character) + ", " + kind;
        at += size;
    }
    return {};
}

// The attributes a subject may bring: each at most once, but OU and DC up to
// four times (a unit's path, a domain's labels); emailAddress and DC are
// IA5Strings by definition, the others text. The common name is replaced by
// the one the CA gives, so any number of them may come (within the count of
// all attributes).
const struct AttributeRule
{
    int nid;
    // For the common name this equals the bound on the whole subject, so its own limit is never
    // the one exceeded.
    int most;
    bool ia5;
} kAttributes[] = {
    {NID_countryName, 1, false},
    {NID_stateOrProvinceName, 1, false},
    {NID_localityName, 1, false},
    {NID_streetAddress, 1, false},
    {NID_postalCode, 1, false},
    {NID_organizationName, 1, false},
    {NID_organizationalUnitName, 4, false},
    {NID_commonName, kMostAttributes, false},
    {NID_title, 1, false},
    {NID_serialNumber, 1, false},
    {NID_givenName, 1, false},
    {NID_surname, 1, false},
    {NID_initials, 1, false},
    {NID_pseudonym, 1, false},
    {NID_userId, 1, false},
    {NID_domainComponent, 4, true},
    {NID_pkcs9_emailAddress, 1, true},
};

// The pointer must lead into kAttributes itself, not to a copy, because SubjectRefusal subtracts
// the start of the table from it to find its counter.
const AttributeRule* RuleOf(int nid)
{
    for (const auto& rule : kAttributes)
        if (rule.nid == nid)
            return &rule;
    return nullptr;
}

// Built from the table, so a rule added there shows up in the refusal text without further work.
std::string AllowedAttributes()
{
    std::string names;
    for (const auto& rule : kAttributes)
        names += (names.empty() ? "" : ", ") + std::string(OBJ_nid2sn(rule.nid));
    return names;
}

// An attribute the library does not know is shown by its dotted number, as it has no short name.
std::string AttributeName(int nid, const ASN1_OBJECT* object)
{
    char name[80] = "?";
    if (nid != NID_undef)
        std::snprintf(name, sizeof name, "%s", OBJ_nid2sn(nid));
    else
        OBJ_obj2txt(name, sizeof name, object, 1);
    return name;
}

// Why one attribute's text may not reach a certificate; empty when it may.
std::string AttributeRefusal(const AttributeRule& rule, const ASN1_STRING* data)
{
    const int type = ASN1_STRING_type(data);
    const auto* bytes = ASN1_STRING_get0_data(data);
    const int length = ASN1_STRING_length(data);
    // The type is settled before the characters, because CharacterRefusal has rules for these
    // three types only; a BMPString's two-byte units would be read there as single bytes.
    if (rule.ia5 && type != V_ASN1_IA5STRING)
        return std::string("is ") + StringTypeName(type) + "; it must be an IA5String";
    if (!rule.ia5 && type != V_ASN1_PRINTABLESTRING && type != V_ASN1_UTF8STRING)
        return std::string("is ") + StringTypeName(type) + "; only PrintableString and UTF8String are accepted";
    std::size_t characters = 0;
    const std::string refusal = CharacterRefusal(type, bytes, length, characters);
    if (!refusal.empty())
        return refusal;
    if (rule.nid == NID_countryName)
    {
        auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
        // The length is in bytes, so a lone "ü" in UTF-8 also has length 2; the letter tests
        // refuse it. Either letter case passes.
        const bool letters = length == 2 && letter(bytes[0]) && letter(bytes[1]);
        return letters ? std::string() : "must be two letters";
    }
    // Characters are counted, not bytes: 64 times "ü" takes 128 bytes and passes, a 65th is
    // refused.
    if (characters > kLongestAttribute)
        return "has " + std::to_string(characters) + " characters; at most " + std::to_string(kLongestAttribute) +
               " are allowed";
    return {};
}

std::string TimesText(int count) { return count == 2 ? "twice" : std::to_string(count) + " times"; }

} // namespace

// Goes through the attributes in their order and stops at the first one refused.
std::string RequestPolicy::SubjectRefusal(const X509_NAME* subject)
{
    if (!subject)
        return "it has no subject";
    // The whole before its parts: a subject of thousands of attributes is
    // refused before any of them is looked at.
    const int count = X509_NAME_entry_count(subject);
    if (count > kMostAttributes)
        return "its subject holds " + std::to_string(count) + " attributes; at most " +
               std::to_string(kMostAttributes) + " are allowed";
    // One counter for each rule, at the same index as in kAttributes.
    int seen[std::size(kAttributes)] = {};
    for (int i = 0; i < count; ++i)
    {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        const int nid = OBJ_obj2nid(object);
        const std::string name = "its subject attribute " + AttributeName(nid, object);
        const AttributeRule* rule = RuleOf(nid);
        // An unknown attribute has NID_undef, which no rule carries, so it ends here as well.
        if (!rule)
            return name + " is none that this certificate authority certifies (" + AllowedAttributes() + ")";
        // Counted before comparing: a second C gives 2 against 1 and "appears twice; one is
        // allowed", a fifth OU gives 5 against 4.
        const int times = ++seen[rule - kAttributes];
        if (times > rule->most)
            return name + " appears " + TimesText(times) + "; " +
                   (rule->most == 1 ? std::string("one is allowed")
                                    : "at most " + std::to_string(rule->most) + " are allowed");
        // The common name is replaced by the one the CA gives.
        if (nid == NID_commonName)
            continue;
        const std::string reason = AttributeRefusal(*rule, X509_NAME_ENTRY_get_data(entry));
        if (!reason.empty())
            return name + " " + reason;
    }
    return {};
}

std::string RequestPolicy::IssuedNameRefusal(const X509_NAME* subject, const std::string& commonName, X509* ca)
{
    X509_NAME* caSubject = ca ? X509_get_subject_name(ca) : nullptr;
    if (!subject || !caSubject)
        return "it has no subject";
    const std::string caName = NameEntryText(caSubject, NID_commonName);
    // SameName ignores letter case, so "device ca" is refused beside a CA named "Device CA". A CA
    // without a common name has nothing to collide with.
    if (!caName.empty() && SameName("CN", commonName, caName))
        return "its common name " + caName + " is the certificate authority's own";
    // Under the CA's own organisation a subject names nothing but it and its
    // common name, as the device's own requests do: an OU there ("Device
    // CA") would have the certificate pass for a part of the CA.
    const std::string caOrganisation = NameEntryText(caSubject, NID_organizationName);
    // The organisation may stand behind other attributes, so the whole subject is searched for it
    // before any attribute is judged. Any one matching O is enough.
    bool ours = false;
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i)
    {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        ours = ours || (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == NID_organizationName &&
                        SameName("O", EntryText(entry), caOrganisation));
    }
    // Under another organisation ours is false and the loop does not run, so an OU is allowed
    // there.
    for (int i = 0; ours && i < X509_NAME_entry_count(subject); ++i)
    {
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, i));
        const int nid = OBJ_obj2nid(object);
        if (nid != NID_organizationName && nid != NID_commonName)
            return "its subject attribute " + AttributeName(nid, object) + " stands under the organisation " +
                   caOrganisation + " of the certificate authority, where a subject names only it and its common name";
    }
    return {};
}

// Puts each value into a name of one entry and lets X509_NAME_cmp compare the normalised forms, so
// the string type does not matter either. A value that cannot be made into an entry gives false.
bool RequestPolicy::SameName(const char* field, const std::string& a, const std::string& b)
{
    X509NamePtr first(X509_NAME_new());
    X509NamePtr second(X509_NAME_new());
    const bool made = first && second && CertificateFields::AddNameEntry(first.get(), field, a) &&
                      CertificateFields::AddNameEntry(second.get(), field, b);
    if (!made)
        ERR_clear_error();
    return made && X509_NAME_cmp(first.get(), second.get()) == 0;
}

// An RSA-PSS key has a type of its own and is not an "RSA" key for EVP_PKEY_is_a, so it reaches
// the last refusal. Ed25519 has one fixed curve and size, which leaves nothing more to check.
std::string RequestPolicy::KeyRefusal(EVP_PKEY* key)
{
    if (!key)
        return "it carries no readable public key";
    if (EVP_PKEY_is_a(key, "RSA"))
        return RsaRefusal(key);
    if (EVP_PKEY_is_a(key, "EC"))
        return EcRefusal(key);
    if (EVP_PKEY_is_a(key, "ED25519"))
        return {};
    const char* type = EVP_PKEY_get0_type_name(key);
    return std::string("its key is of the type ") + (type ? type : "(unknown)") +
           "; only RSA, EC (P-256, P-384, P-521) and Ed25519 keys are accepted";
}

// The request must not be null here; a null key is answered by KeyRefusal, and the later checks
// run only when that found nothing.
std::string RequestPolicy::Refusal(X509_REQ* request, EVP_PKEY* key)
{
    std::string reason = KeyRefusal(key);
    if (reason.empty())
        reason = SignatureRefusal(request, key);
    if (reason.empty())
        reason = SubjectRefusal(X509_REQ_get_subject_name(request));
    return reason;
}

std::string RequestPolicy::Refusal(X509_REQ* request)
{
    if (!request)
        return "it holds no readable certificate signing request";
    // The call hands out a reference of its own, which EvpPkeyPtr releases. A null result is
    // passed on, so that KeyRefusal words the reason.
    EvpPkeyPtr key(X509_REQ_get_pubkey(request));
    if (!key)
        ERR_clear_error();
    std::string reason = Refusal(request, key.get());
    // Anything but 1 refuses: 0 is a signature that does not match, a negative value a check that
    // could not be made.
    if (reason.empty() && X509_REQ_verify(request, key.get()) != 1)
    {
        ERR_clear_error();
        reason = "its signature does not verify under its own key";
    }
    return reason;
}

} // namespace Detail
} // namespace qxcertificate

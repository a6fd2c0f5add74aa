#pragma once

#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qxcertificate
{
namespace Detail
{

// Owning handles for the OpenSSL objects, so that every path out of an
// operation releases what it made.
struct OpenSslFree
{
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(X509_NAME_ENTRY* p) const { X509_NAME_ENTRY_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    // ASN1_TIME, ASN1_INTEGER and ASN1_IA5STRING are all ASN1_STRING.
    void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
    void operator()(GENERAL_NAME* p) const { GENERAL_NAME_free(p); }
    void operator()(STACK_OF(X509_EXTENSION)* p) const
    {
        sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free);
    }
};

template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

using BioPtr = OpenSslPtr<BIO>;
using X509Ptr = OpenSslPtr<X509>;
using X509ReqPtr = OpenSslPtr<X509_REQ>;
using X509NamePtr = OpenSslPtr<X509_NAME>;
using X509NameEntryPtr = OpenSslPtr<X509_NAME_ENTRY>;
using X509ExtensionPtr = OpenSslPtr<X509_EXTENSION>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY>;
using EvpPkeyContextPtr = OpenSslPtr<EVP_PKEY_CTX>;
using Asn1TimePtr = OpenSslPtr<ASN1_TIME>;
using Asn1IntegerPtr = OpenSslPtr<ASN1_INTEGER>;
using BignumPtr = OpenSslPtr<BIGNUM>;
using GeneralNamesPtr = OpenSslPtr<GENERAL_NAMES>;
using GeneralNamePtr = OpenSslPtr<GENERAL_NAME>;
using Ia5StringPtr = OpenSslPtr<ASN1_IA5STRING>;
using ExtensionStackPtr = OpenSslPtr<STACK_OF(X509_EXTENSION)>;

// A second owner of an object that another holds.
inline X509Ptr Shared(X509* certificate)
{
    return X509Ptr(certificate && X509_up_ref(certificate) == 1 ? certificate : nullptr);
}

inline EvpPkeyPtr Shared(EVP_PKEY* key)
{
    return EvpPkeyPtr(key && EVP_PKEY_up_ref(key) == 1 ? key : nullptr);
}

// What an OpenSSL writer put into a memory buffer; empty when it holds
// nothing.
inline std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 && data ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// A name as openssl prints it in one line: "C = DE, CN = QuorixAuthority,
// O = QuorixGmbH", UTF-8.
inline std::string NameText(const X509_NAME* name)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return "?";
    return BioText(bio.get());
}

} // namespace Detail
} // namespace qxcertificate

#pragma once

#include <string>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "certtool/OpenSslHandles.h"

namespace qxcertificate
{
namespace Detail
{

// Refusing to give a passphrase makes an encrypted key fail at once instead
// of prompting on the terminal of a script.
inline int NoPassphrase(char*, int, int, void*)
{
    return 0;
}

// The one reader of PEM texts: OpenSSL's PEM reader (a PEM_read_bio_...)
// over a read-only memory buffer of the text. Texts are read here once, where
// a file or an option brings them in; the layers behind take the objects.
// Empty, with no error left queued, when the text holds no such object;
// noBuffer, when given, tells that not even the buffer could be made.
template <typename T>
OpenSslPtr<T> ReadPem(const std::string& text, T* (*read)(BIO*, T**, pem_password_cb*, void*),
                      bool* noBuffer = nullptr)
{
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (noBuffer)
        *noBuffer = !bio;
    OpenSslPtr<T> object(bio ? read(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (!object)
        ERR_clear_error();
    return object;
}

// The first certificate of a PEM text.
inline X509Ptr CertificateFromPem(const std::string& pem, bool* noBuffer = nullptr)
{
    return ReadPem<X509>(pem, PEM_read_bio_X509, noBuffer);
}

// The first signing request of a PEM text.
inline X509ReqPtr RequestFromPem(const std::string& pem, bool* noBuffer = nullptr)
{
    return ReadPem<X509_REQ>(pem, PEM_read_bio_X509_REQ, noBuffer);
}

// The first private key of a PEM text, in any form that OpenSSL reads
// without a passphrase.
inline EvpPkeyPtr PrivateKeyFromPem(const std::string& pem)
{
    return ReadPem<EVP_PKEY>(pem, PEM_read_bio_PrivateKey);
}
} // namespace Detail
} // namespace qxcertificate

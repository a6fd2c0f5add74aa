// Reading, parsing, writing and removing of certificates, and the PEM and
// time conversions that the creating operations share.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "certtool/Certificate.h"
#include "certtool/CertificateLog.h"
#include "certtool/CertificateRequest.h"
#include "certtool/ClientCertificates.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PairedFiles.h"
#include "certtool/PrintableText.h"
#include "certtool/SafeFile.h"

namespace qxcertificate
{
using namespace Detail;

namespace
{

const std::string kFilesPrefix = "[Sandovar] OpenSslCertificateProcessing::";
constexpr std::size_t kMaxRequestCommonName = 255;

// The bytes of BIO memory as text; empty when there are none.
std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || !data)
        return {};
    return std::string(data, static_cast<std::size_t>(length));
}

template <typename Writer>
std::string ToPem(Writer write, const std::string& name, const char* noBuffer,
                  const char* writeFailed, const char* noData)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
    {
        CertLog(kFilesPrefix + name + " " + noBuffer);
        return {};
    }
    if (write(bio.get()) != 1)
    {
        ERR_clear_error();
        CertLog(kFilesPrefix + name + " " + writeFailed);
        return {};
    }
    std::string text = BioText(bio.get());
    if (text.empty())
        CertLog(kFilesPrefix + name + " " + noData);
    return text;
}

// Text of the first commonName entry as UTF-8, up to its first zero byte;
// found is false when the name has none. Returns false when the entry is
// there but cannot be read.
bool FirstCommonName(X509_NAME* name, std::string& commonName, bool& found)
{
    found = false;
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return true;
    found = true;
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    if (!entry)
        return false;
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (!data)
        return false;
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
    {
        ERR_clear_error();
        return false;
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    commonName = text.substr(0, text.find('\0'));
    return true;
}

} // namespace

std::string OpenSslCertificateProcessing::ConvertPrivateKeyToPemEncodedString(EVP_PKEY* key)
{
    if (!key)
        return {};
    return ToPem(
        [key](BIO* bio) {
            return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        },
        "ConvertPrivateKeyToPemEncodedString", "Could not create private key structure",
        "Could not transform memory key into PEM format",
        "No data avaiaible after transformation");
}

std::string OpenSslCertificateProcessing::ConvertPublicKeyToPemEncodedString(EVP_PKEY* key)
{
    if (!key)
        return {};
    return ToPem([key](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); },
                 "ConvertPublicKeyToPemEncodedString", "Could not create public key structure",
                 "Could not transform memory key into PEM format",
                 "No data avaiaible after transformation");
}

std::string OpenSslCertificateProcessing::ConvertCertificatetoPemEncodedString(X509* certificate)
{
    if (!certificate)
        return {};
    return ToPem([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); },
                 "ConvertCertificatetoPemEncodedString", "Could not create certificate buffer",
                 "Could not transform certificate into buffer",
                 "No Data avaiaible after transformation");
}

std::string
OpenSslCertificateProcessing::ConvertCertificateRequesttoPemEncodedString(X509_REQ* request)
{
    if (!request)
        return {};
    return ToPem([request](BIO* bio) { return PEM_write_bio_X509_REQ(bio, request); },
                 "ConvertCertificateRequesttoPemEncodedString",
                 "Could not create certificate request buffer",
                 "Could not transform certificate request into buffer",
                 "No Data avaiaible after transformation");
}

std::string OpenSslCertificateProcessing::ConvertAsn1TimeToString(const ASN1_TIME* time)
{
    if (!time)
        return {};
    const unsigned char* data = ASN1_STRING_get0_data(time);
    const int length = ASN1_STRING_length(time);
    int year = 0;
    int offset = 0;
    const int type = ASN1_STRING_type(time);
    auto digit = [&](int at) { return at < length && data[at] >= '0' && data[at] <= '9'; };
    auto pair = [&](int at) { return (data[at] - '0') * 10 + (data[at + 1] - '0'); };
    if (type == V_ASN1_UTCTIME)
        offset = 2;
    else if (type == V_ASN1_GENERALIZEDTIME)
        offset = 4;
    // Never read past the text; a time too short for its type has no text.
    for (int at = 0; at < offset + 10; ++at)
        if (!data || !digit(at))
            return {};
    if (type == V_ASN1_UTCTIME)
    {
        year = pair(0);
        year += year < 70 ? 2000 : 1900;
    }
    else if (type == V_ASN1_GENERALIZEDTIME)
        year = pair(0) * 100 + pair(2);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.000", year, pair(offset),
                  pair(offset + 2), pair(offset + 4), pair(offset + 6), pair(offset + 8));
    CertLog("OpenSslCertificateProcessing:ConvertAsn1TimeToString %1%", text,
            qxhelper::LogLevelVerbose);
    return text;
}

std::string OpenSslCertificateProcessing::ExtractNotBefore(const X509* certificate)
{
    if (!certificate)
    {
        CertLog("OpenSslCertificateProcessing:ExtractNotBefore certificate pointer is null");
        return {};
    }
    return ConvertAsn1TimeToString(X509_get0_notBefore(certificate));
}

std::string OpenSslCertificateProcessing::ExtractNotAfter(const X509* certificate)
{
    if (!certificate)
    {
        CertLog("OpenSslCertificateProcessing:ExtractNotAfter certificate pointer is null");
        return {};
    }
    return ConvertAsn1TimeToString(X509_get0_notAfter(certificate));
}

std::shared_ptr<ICertificate>
OpenSslCertificateProcessing::BuildCertificate(X509* certificate, const std::string& privateKeyPem)
{
    if (!certificate)
        return {};
    const std::string where = kFilesPrefix + "ReadCertificate ";
    const std::string certificatePem = ConvertCertificatetoPemEncodedString(certificate);
    std::string commonName;
    bool found = false;
    if (!FirstCommonName(X509_get_subject_name(certificate), commonName, found))
    {
        CertLog(where + "Could not retrieve the common name entry", qxhelper::LogLevelVerbose);
        return {};
    }
    if (!found)
        CertLog(where + "No CommonName subject included in certificate", qxhelper::LogLevelVerbose);
    EvpPkeyPtr publicKey(X509_get_pubkey(certificate));
    if (!publicKey)
    {
        ERR_clear_error();
        CertLog(where + "Could not read the public key", qxhelper::LogLevelVerbose);
        return {};
    }
    const std::string publicPem = ConvertPublicKeyToPemEncodedString(publicKey.get());
    return Certificate::Factory(commonName, certificatePem, privateKeyPem, publicPem,
                                ExtractNotBefore(certificate), ExtractNotAfter(certificate));
}

std::shared_ptr<ICertificate>
OpenSslCertificateProcessing::ReadCertificate(const std::string& certificatePath,
                                              const std::string& privateKeyPath)
{
    if (certificatePath.empty())
        return {};
    const std::string where = kFilesPrefix + "ReadCertificate ";
    std::string error;
    std::string certificateText;
    if (!SafeFile::Read(certificatePath, certificateText, error))
    {
        CertLog(where + "Could not open certificate path [%1%]", certificatePath);
        CertLog(error);
        return {};
    }
    std::string keyText;
    if (!privateKeyPath.empty() && !SafeFile::Read(privateKeyPath, keyText, error))
    {
        // The certificate is read first: a file that holds none says so.
        if (!CertificateFromPem(certificateText))
        {
            CertLog(where + "Could not load certificate");
            return {};
        }
        CertLog(where + "Could not open private key file [%1%]", privateKeyPath);
        CertLog(error);
        return {};
    }
    return ReadCertificateTexts(certificateText, keyText, certificatePath, privateKeyPath);
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::ReadCertificateTexts(const std::string& certificateText,
                                                                                const std::string& keyText,
                                                                                const std::string& certificatePath,
                                                                                const std::string& privateKeyPath)
{
    const std::string where = kFilesPrefix + "ReadCertificate ";
    X509Ptr certificate = CertificateFromPem(certificateText);
    if (!certificate)
    {
        CertLog(where + "Could not load certificate");
        return {};
    }
    std::string privatePem;
    if (privateKeyPath.empty())
    {
        CertLog(where + "There was no private key read, as the path is empty",
                qxhelper::LogLevelVerbose);
    }
    else
    {
        BioPtr keyBio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())));
        EvpPkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
        if (!key)
        {
            ERR_clear_error();
            CertLog(where + "Could not load private key");
            return {};
        }
        // A key that is not the certificate's would sign requests and
        // certificates that no peer accepts (or, for a foreign key, hand the
        // certificate's name to whoever holds that key).
        if (X509_check_private_key(certificate.get(), key.get()) != 1)
        {
            ERR_clear_error();
            CertLog("The private key file " + PrintableText(privateKeyPath) +
                    " does not belong to the certificate file " + PrintableText(certificatePath));
            return {};
        }
        privatePem = ConvertPrivateKeyToPemEncodedString(key.get());
        if (privatePem.empty())
            return {};
    }
    return BuildCertificate(certificate.get(), privatePem);
}

std::shared_ptr<ICertificateRequest>
OpenSslCertificateProcessing::ParseCertificateRequest(const std::string& text, std::uint8_t& status)
{
    const std::string where = kFilesPrefix + "ParseCertificateRequest ";
    const std::string upToZero = text.substr(0, text.find('\0'));
    BioPtr bio(BIO_new_mem_buf(upToZero.data(), static_cast<int>(upToZero.size())));
    if (!bio)
    {
        CertLog(where + "Could not create the certificate request BIO from a buffer");
        status = 1;
        return {};
    }
    X509ReqPtr request(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    if (!request)
    {
        ERR_clear_error();
        CertLog(where + "Could not parse the certificate request from the buffer");
        status = 1;
        return {};
    }
    X509_NAME* subject = X509_REQ_get_subject_name(request.get());
    if (!subject)
    {
        CertLog(where + "Could not parse a subject name from the certificate request");
        status = 1;
        return {};
    }
    std::string commonName;
    bool found = false;
    if (!FirstCommonName(subject, commonName, found) || !found || commonName.empty())
    {
        CertLog(where + "Could not parse a valid certificate request common name");
        status = 3;
        return {};
    }
    if (commonName.size() > kMaxRequestCommonName)
        commonName.resize(kMaxRequestCommonName);
    const std::string requestPem = ConvertCertificateRequesttoPemEncodedString(request.get());
    if (requestPem.empty())
    {
        status = 1;
        return {};
    }
    return std::make_shared<CertificateRequest>(commonName, std::string(), requestPem,
                                                std::string());
}

bool OpenSslCertificateProcessing::WriteCertificate(const std::shared_ptr<ICertificate>& certificate,
                                                    const std::string& certificateFolder,
                                                    const std::string& keyFolder)
{
    if (!certificate)
        return false;
    const std::string where = kFilesPrefix + "WriteCertificate ";
    const std::string& pem = certificate->GetCertificate();
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        CertLog(where + "Could not create certificate structure");
    X509Ptr x509(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!x509)
    {
        ERR_clear_error();
        CertLog(where + "Could not load certificate");
        return false;
    }
    const std::string& commonName = certificate->GetCommonName();
    const std::string certificatePath = certificateFolder + commonName + ".crt";
    if (!IsUsableFileName(commonName))
    {
        CertLog(where + "Could not open certificate file [%1%]", certificatePath);
        return false;
    }
    // The file holds exactly one PEM block, re-encoded from the parsed object.
    const std::string certificateText = ConvertCertificatetoPemEncodedString(x509.get());
    if (certificateText.empty())
    {
        CertLog(where + "Could not open certificate file [%1%]", certificatePath);
        return false;
    }
    std::string error;
    const std::string& keyPem = certificate->GetPrivateKey();
    const std::string keyPath = keyFolder + commonName + ".key";
    // Which step failed decides the text: the file could not be made, or it
    // could not be written whole.
    auto failed = [&where, &error](bool opened, bool key, const std::string& path) {
        CertLog(where + (key ? (opened ? "Could not write private key file [%1%]" : "Could not open private key file [%1%]")
                             : (opened ? "Could not write certificate file [%1%]" : "Could not open certificate file [%1%]")),
                path);
        CertLog(error);
        return false;
    };
    bool opened = false;
    if (keyPem.empty())
    {
        if (!SafeFile::Write(certificatePath, certificateText, 0644, error, &opened))
            return failed(opened, false, certificatePath);
        return true;
    }
    BioPtr keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    if (!keyBio)
    {
        CertLog(where + "Could not create private key structure");
        return false;
    }
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr));
    if (!key)
    {
        ERR_clear_error();
        CertLog(where + "Could not read private key");
        return false;
    }
    if (X509_check_private_key(x509.get(), key.get()) != 1)
    {
        ERR_clear_error();
        CertLog(where + "The private key does not belong to the certificate of %1%", commonName);
        return false;
    }
    const std::string keyText = ConvertPrivateKeyToPemEncodedString(key.get());
    if (keyText.empty())
    {
        CertLog(where + "Could not write private key file [%1%]", keyPath);
        return false;
    }
    if (certificateFolder == keyFolder)
    {
        // One folder: the pair is replaced so that no interruption leaves a
        // certificate beside a key that is not its own.
        const std::string folder = certificateFolder.empty() ? "." : certificateFolder;
        PairedFiles::Failure failure;
        if (!PairedFiles::Replace(folder, commonName, certificateText, keyText, error, &failure))
            return failed(failure.opened, failure.key, failure.key ? keyPath : certificatePath);
        return true;
    }
    if (!SafeFile::Write(certificatePath, certificateText, 0644, error, &opened))
        return failed(opened, false, certificatePath);
    if (!SafeFile::Write(keyPath, keyText, 0600, error, &opened))
        return failed(opened, true, keyPath);
    return true;
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::ParseCertificate(const std::string& text)
{
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio)
    {
        CertLog(kFilesPrefix + "CreateCertificate Could not create the certificate request BIO from a buffer");
        return {};
    }
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
    {
        ERR_clear_error();
        CertLog(kFilesPrefix +
                "CreateCertificate Could not parse a valid certificate request from the buffer");
        return {};
    }
    return BuildCertificate(certificate.get(), std::string());
}

void OpenSslCertificateProcessing::RemoveCertificate(const std::string& path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return;
    CertLog("OpenSslCertificateProcessing::RemoveCertificate problem deleting the certificate. " +
            std::string(std::strerror(errno)));
}

std::vector<std::string> OpenSslCertificateProcessing::ReadDnsNames(const std::string& certificatePem)
{
    std::vector<std::string> names;
    BioPtr bio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate)
    {
        ERR_clear_error();
        return names;
    }
    GeneralNamesPtr list(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr)));
    if (!list)
        return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(list.get()); ++i)
    {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(list.get(), i);
        if (entry->type != GEN_DNS)
            continue;
        const ASN1_STRING* text = entry->d.dNSName;
        names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                           static_cast<std::size_t>(ASN1_STRING_length(text)));
    }
    return names;
}

} // namespace qxcertificate

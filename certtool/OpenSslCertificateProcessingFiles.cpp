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
#include "certtool/CertificateFields.h"
#include "certtool/CertificateLog.h"
#include "certtool/CertificateRequest.h"
#include "certtool/FileNames.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PairedFiles.h"
#include "certtool/PemText.h"
#include "certtool/PrintableText.h"
#include "certtool/SafeFile.h"

namespace qxcertificate
{
using namespace Detail;

namespace
{

const std::string kFilesPrefix = "[Sandovar] OpenSslCertificateProcessing::";
// Counted in bytes of the UTF-8 text, not in characters. A longer name is cut to this length
// rather than refused.
constexpr std::size_t kMaxRequestCommonName = 255;

// The common shape of the four PEM converters below: the writer gets a memory BIO and reports
// success with 1. An empty result stands for failure, whichever step failed, so callers test the
// text for emptiness. The message arguments differ by converter and are used for the log alone.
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
        // OpenSSL keeps errors in a queue per thread. An entry left here could be taken for the
        // failure of a later, unrelated call.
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
    // Set before the search, so that the two results together tell three cases apart: true with
    // found false means no common name, true with found true means commonName was filled, and
    // false means an entry that cannot be read. In the first and the last case commonName keeps
    // what the caller put in it.
    found = false;
    // Starting at -1 makes the search include entry 0. A negative index means that there is no
    // such entry.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0)
        return true;
    found = true;
    // The entry and its string still belong to the name, so neither is freed here.
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
    if (!entry)
        return false;
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (!data)
        return false;
    // ASN1_STRING_to_UTF8 converts from whatever string type the entry has and allocates the
    // buffer, which must go back through OPENSSL_free. On a negative length there is no buffer to
    // release.
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
    {
        ERR_clear_error();
        return false;
    }
    // The length is passed along because the value may hold zero bytes, which would end a plain C
    // string early.
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    // Without a zero byte, find gives npos and the whole text is kept. With one, "dev\0x" becomes
    // "dev", and a value that starts with a zero byte becomes an empty name although found is
    // true.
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
            // The null cipher is what leaves the key unencrypted, so the remaining passphrase
            // arguments are not needed. The returned text is the bare secret and must not reach a
            // log.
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
    // PUBKEY is the SubjectPublicKeyInfo form, which names the algorithm along with the key, so
    // one writer serves RSA, EC and other key types.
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

// Turns the digits of an ASN.1 time into "YYYY-MM-DD hh:mm:ss.000". The UTCTime "250131120000Z"
// gives "2025-01-31 12:00:00.000"; the GeneralizedTime "20500131120000Z" gives "2050-01-31
// 12:00:00.000". What follows the seconds is not looked at, and the fields are checked for being
// digits, not for being a real date. A null time gives an empty text.
std::string OpenSslCertificateProcessing::ConvertAsn1TimeToString(const ASN1_TIME* time)
{
    if (!time)
        return {};
    const unsigned char* data = ASN1_STRING_get0_data(time);
    const int length = ASN1_STRING_length(time);
    int year = 0;
    // The number of year digits, and so the position of the month. Day, hour, minute and second
    // follow in steps of two.
    int offset = 0;
    const int type = ASN1_STRING_type(time);
    // The length is compared before the byte is read, so an index past the end yields false
    // instead of an access.
    auto digit = [&](int at) { return at < length && data[at] >= '0' && data[at] <= '9'; };
    // Has no bounds or digit check of its own. It may be called only after the loop below has
    // accepted the year digits and the ten digits that follow, 12 in all for UTCTime and 14 for
    // GeneralizedTime.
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
    // Two-digit pairs and a year of at most four digits make 23 characters and the terminating
    // zero, so the text is not cut.
    char text[64];
    // The milliseconds are a constant, and the text carries no time zone. A message that shows it
    // has to say UTC itself.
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
    // The time is borrowed from the certificate, so it is converted here and not released.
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

// Takes over both objects, which are released if this returns null. A certificate without a common
// name is accepted and gets an empty name; one whose common name is present but unreadable is
// refused.
std::shared_ptr<ICertificate> OpenSslCertificateProcessing::BuildCertificate(X509Ptr certificate, EvpPkeyPtr privateKey)
{
    if (!certificate)
        return {};
    const std::string where = kFilesPrefix + "ReadCertificate ";
    std::string commonName;
    bool found = false;
    if (!FirstCommonName(X509_get_subject_name(certificate.get()), commonName, found))
    {
        CertLog(where + "Could not retrieve the common name entry", qxhelper::LogLevelVerbose);
        return {};
    }
    if (!found)
        CertLog(where + "No CommonName subject included in certificate", qxhelper::LogLevelVerbose);
    return MakeCertificate(commonName, std::move(certificate), std::move(privateKey));
}

// Makes all the texts first and hands over the objects last. Sign calls it directly with the name
// it issued, while BuildCertificate passes the name found in the subject. The certificate must not
// be null.
std::shared_ptr<ICertificate> OpenSslCertificateProcessing::MakeCertificate(const std::string& commonName,
                                                                          X509Ptr certificate, EvpPkeyPtr privateKey)
{
    const std::string certificatePem = ConvertCertificatetoPemEncodedString(certificate.get());
    // Borrowed from the certificate, so it is not freed. It is null when OpenSSL cannot decode the
    // key or does not support its algorithm.
    EVP_PKEY* publicKey = X509_get0_pubkey(certificate.get());
    if (!publicKey)
    {
        ERR_clear_error();
        CertLog(kFilesPrefix + "ReadCertificate Could not read the public key", qxhelper::LogLevelVerbose);
        return {};
    }
    const std::string publicPem = ConvertPublicKeyToPemEncodedString(publicKey);
    // Keys are always kept as unencrypted PKCS #8, whatever form they came in.
    const std::string privatePem = privateKey ? ConvertPrivateKeyToPemEncodedString(privateKey.get()) : std::string();
    // A private key that was given but could not be encoded fails the whole call. Otherwise the
    // result would look like a certificate that came without a key.
    if (publicPem.empty() || (privateKey && privatePem.empty()))
        return {};
    // Both times are read before the std::move below, because certificate may be empty once the
    // argument for the factory has been built.
    const std::string notBefore = ExtractNotBefore(certificate.get());
    const std::string notAfter = ExtractNotAfter(certificate.get());
    return Certificate::Factory(commonName, certificatePem, privatePem, publicPem, notBefore, notAfter,
                                std::move(certificate), std::move(privateKey));
}

std::shared_ptr<ICertificate>
OpenSslCertificateProcessing::ReadCertificate(const std::string& certificatePath,
                                              const std::string& privateKeyPath)
{
    // An empty path returns null without a log line, unlike a path that cannot be read.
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
    // With an empty key path no file is read and keyText stays empty. ReadCertificateTexts sees
    // the same empty path and takes its branch without a key.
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
    // The path decides whether a key is expected, not the text. An empty key file with a path
    // therefore goes on to the key parser instead of passing for a certificate without a key.
    if (privateKeyPath.empty())
    {
        CertLog(where + "There was no private key read, as the path is empty", qxhelper::LogLevelVerbose);
        return BuildCertificate(std::move(certificate), {});
    }
    EvpPkeyPtr key = PrivateKeyFromPem(keyText);
    if (!key)
    {
        CertLog(where + "Could not load private key");
        return {};
    }
    // A key that is not the certificate's would sign requests and
    // certificates that no peer accepts (or, for a foreign key, hand the
    // certificate's name to whoever holds that key).
    if (!CertificateFields::KeyBelongsTo(certificate.get(), key.get()))
    {
        CertLog("The private key file " + PrintableText(privateKeyPath) + " does not belong to the certificate file " +
                PrintableText(certificatePath));
        return {};
    }
    return BuildCertificate(std::move(certificate), std::move(key));
}

namespace
{

// The request's error codes, each with the words an operator reads.
Status Unreadable() { return Status::Failure("it holds no readable certificate signing request", 1); }

} // namespace

// Fills request on success alone; on failure the caller's pointer is unchanged. The status code is
// 2 for an empty text, 1 for one that cannot be parsed or encoded again, and 3 for a missing,
// empty or unreadable common name. Ok means parsed and named, no more: the proof that the
// requester holds the key is demanded by SetRequestKey when Sign runs.
Status OpenSslCertificateProcessing::ParseCertificateRequest(const std::string& text,
                                                             std::shared_ptr<ICertificateRequest>& request)
{
    if (text.empty())
        return Status::Failure("it is empty", 2);
    const std::string where = kFilesPrefix + "ParseCertificateRequest ";
    bool noBuffer = false;
    // The text is used up to its first zero byte. noBuffer changes the log message, not the
    // status: both causes end as Unreadable.
    X509ReqPtr parsed = RequestFromPem(text.substr(0, text.find('\0')), &noBuffer);
    if (!parsed)
    {
        CertLog(where + (noBuffer ? "Could not create the certificate request BIO from a buffer"
                                  : "Could not parse the certificate request from the buffer"));
        return Unreadable();
    }
    X509_NAME* subject = X509_REQ_get_subject_name(parsed.get());
    if (!subject)
    {
        CertLog(where + "Could not parse a subject name from the certificate request");
        return Unreadable();
    }
    std::string commonName;
    bool found = false;
    // FirstCommonName succeeds when there is no name at all, so found has to be tested too. The
    // test for emptiness also catches a name that begins with a zero byte.
    if (!FirstCommonName(subject, commonName, found) || !found || commonName.empty())
    {
        CertLog(where + "Could not parse a valid certificate request common name");
        return Status::Failure("its subject has no common name", 3);
    }
    // Shortens the separate copy of the name, not the request. A name of 300 bytes is kept here as
    // its first 255, while the parsed subject and the PEM text made from it still have all 300.
    if (commonName.size() > kMaxRequestCommonName)
        commonName.resize(kMaxRequestCommonName);
    // Encoded again from the parsed object, so text that stood around the PEM block in the input
    // is not carried along. It has to happen before parsed is moved into the result.
    const std::string requestPem = ConvertCertificateRequesttoPemEncodedString(parsed.get());
    if (requestPem.empty())
        return Unreadable();
    request =
        std::make_shared<CertificateRequest>(commonName, std::string(), requestPem, std::string(), std::move(parsed));
    return Status::Ok();
}

namespace
{

// Which step of writing a pair failed decides the text: a file could not be
// made, or it could not be written whole.
bool WriteFailed(const std::string& error, bool opened, bool key, const std::string& path)
{
    // opened chooses between "write" and "open", key between the two files. With key true and
    // opened false the message is "Could not open private key file" and the path. The cause
    // follows as a second entry, and the constant false lets callers return this call directly.
    CertLog(kFilesPrefix + "WriteCertificate " +
                (key ? (opened ? "Could not write private key file [%1%]" : "Could not open private key file [%1%]")
                     : (opened ? "Could not write certificate file [%1%]" : "Could not open certificate file [%1%]")),
            path);
    CertLog(error);
    return false;
}

// The certificate alone, or with its key: in one folder the pair is replaced
// so that no interruption leaves a certificate beside a key that is not its
// own.
bool WriteFiles(const std::string& certificateFolder, const std::string& keyFolder, const std::string& commonName,
                const std::string& certificateText, const std::string& keyText)
{
    // The folder is joined as it stands, so it must end with a slash: "/a/" and "dev" give
    // "/a/dev.crt", but "/a" gives "/adev.crt". An empty folder means the current directory. The
    // name goes into the path unchecked here; WriteCertificate has tested it before.
    const std::string certificatePath = certificateFolder + commonName + ".crt";
    const std::string keyPath = keyFolder + commonName + ".key";
    std::string error;
    bool opened = false;
    // The folders are compared as texts. Two spellings of one directory, such as "" and "./",
    // count as different and take the separate writes below.
    if (!keyText.empty() && certificateFolder == keyFolder)
    {
        const std::string folder = certificateFolder.empty() ? "." : certificateFolder;
        PairedFiles::Failure failure;
        // failure tells which of the two files was affected, so that the message names the right
        // path.
        if (!PairedFiles::Replace(folder, commonName, certificateText, keyText, error, &failure))
            return WriteFailed(error, failure.opened, failure.key, failure.key ? keyPath : certificatePath);
        return true;
    }
    // Reached without a key or with two different folders. The writes are then independent: the
    // certificate goes first and stays in place if the key cannot be written. It may be read by
    // everyone (0644), the key by its owner alone (0600).
    if (!SafeFile::Write(certificatePath, certificateText, 0644, error, &opened))
        return WriteFailed(error, opened, false, certificatePath);
    if (!keyText.empty() && !SafeFile::Write(keyPath, keyText, 0600, error, &opened))
        return WriteFailed(error, opened, true, keyPath);
    return true;
}

} // namespace

// Makes its checks before the first write, so a refused certificate leaves the files on disk as
// they were. A null certificate returns false without a log line.
bool OpenSslCertificateProcessing::WriteCertificate(const std::shared_ptr<ICertificate>& certificate,
                                                    const std::string& certificateFolder,
                                                    const std::string& keyFolder)
{
    if (!certificate)
        return false;
    const std::string where = kFilesPrefix + "WriteCertificate ";
    X509* x509 = certificate->GetParsedCertificate();
    if (!x509)
    {
        CertLog(where + "Could not load certificate");
        return false;
    }
    const std::string& commonName = certificate->GetCommonName();
    // Built ahead of the name check for the sake of the message; WriteFiles builds its own paths.
    const std::string certificatePath = certificateFolder + commonName + ".crt";
    // The file holds exactly one PEM block, encoded from the parsed object.
    if (!IsUsableFileName(commonName) || certificate->GetCertificate().empty())
    {
        CertLog(where + "Could not open certificate file [%1%]", certificatePath);
        return false;
    }
    const std::string& keyPem = certificate->GetPrivateKey();
    // A key text without its parsed object cannot be compared with the certificate, so the pair is
    // refused rather than written unchecked.
    if (!keyPem.empty() && !certificate->GetParsedPrivateKey())
    {
        CertLog(where + "Could not read private key");
        return false;
    }
    // The same test that ReadCertificateTexts makes. A pair written without it could be one that
    // this class then refuses to read back.
    if (!keyPem.empty() && !CertificateFields::KeyBelongsTo(x509, certificate->GetParsedPrivateKey()))
    {
        CertLog(where + "The private key does not belong to the certificate of %1%", commonName);
        return false;
    }
    // With an empty keyPem just the .crt file is written, and keyFolder plays no part.
    return WriteFiles(certificateFolder, keyFolder, commonName, certificate->GetCertificate(), keyPem);
}

std::shared_ptr<ICertificate> OpenSslCertificateProcessing::ParseCertificate(const std::string& text)
{
    bool noBuffer = false;
    X509Ptr certificate = CertificateFromPem(text, &noBuffer);
    if (!certificate)
    {
        CertLog(kFilesPrefix + (noBuffer ? "CreateCertificate Could not create the certificate request BIO from a buffer"
                                         : "CreateCertificate Could not parse a valid certificate request from the buffer"));
        return {};
    }
    // The result has no private key. It can be shown or written, but MaySign will not let it sign
    // without one.
    return BuildCertificate(std::move(certificate), {});
}

// A file that is already gone counts as removed, so a repeated call is silent. Other errors are
// logged and not reported to the caller. Just the given path is unlinked; a key file beside it
// needs its own call.
void OpenSslCertificateProcessing::RemoveCertificate(const std::string& path)
{
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return;
    CertLog("OpenSslCertificateProcessing::RemoveCertificate problem deleting the certificate. " +
            std::string(std::strerror(errno)));
}

std::vector<std::string> OpenSslCertificateProcessing::ReadDnsNames(X509* certificate)
{
    std::vector<std::string> names;
    if (!certificate)
        return names;
    // Decodes the extension into a new list that this function owns. The null result stands for a
    // missing extension as well as for one that cannot be decoded or occurs twice, and the caller
    // gets an empty vector for all of them.
    GeneralNamesPtr list(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    if (!list)
        return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(list.get()); ++i)
    {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(list.get(), i);
        if (entry->type != GEN_DNS)
            continue;
        const ASN1_STRING* text = entry->d.dNSName;
        // Copied with its length, since the text belongs to the list and is gone when the list is
        // released, and since it may contain zero bytes. The names are returned unchecked;
        // AddSubjectAltName tests them with IsValidDnsName when they are used for signing.
        names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                           static_cast<std::size_t>(ASN1_STRING_length(text)));
    }
    return names;
}

} // namespace qxcertificate

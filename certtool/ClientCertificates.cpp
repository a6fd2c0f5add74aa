/*
 * Issues client certificates signed by the management's certificate authority, either from a
 * request file or by renewing an existing certificate with its key. Both roads lock the
 * management, check the names and the CA, open the output folder, have the processing sign, and
 * end in WriteNewCertificate. The checks come before signing, so a refusal leaves neither a record
 * nor a file behind. The JudgedFile opened during the checks is the same object that the final
 * write goes through, so the folder that was judged is the folder written to. Failures are
 * explained on stderr where they are found, and callers above see only false.
 */
#include "certtool/ClientCertificates.h"

#include <sys/stat.h>

#include <iostream>

#include "certtool/FileNames.h"
#include "certtool/JudgedFile.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PemText.h"
#include "certtool/PrintableText.h"
#include "certtool/RequestPolicy.h"
#include "certtool/SafeFile.h"
#include "certtool/StoreOperations.h"

namespace qxcertificate
{

namespace
{

std::shared_ptr<ICertificateManagement> Lock(const std::weak_ptr<ICertificateManagement>& weak)
{
    // The shared pointer keeps the management alive for as long as the caller holds it, even if
    // its owner lets go meanwhile.
    auto management = weak.lock();
    if (!management)
        std::cerr << "Could not lock certificateManagement  - abort\n" << std::flush;
    return management;
}

// Says why the certificate is not made; the caller answers false.
bool Abort(const std::string& reason)
{
    // Answering false lets a check say its reason and leave in one statement, as in "return
    // Abort(...)".
    std::cerr << reason << "\n" << std::flush;
    return false;
}

// The management to work with, or null after saying why there is none or why
// the output folder is unusable.
std::shared_ptr<ICertificateManagement> LockForOutput(
    const std::weak_ptr<ICertificateManagement>& weak, const std::string& outPath)
{
    auto management = Lock(weak);
    // A failed lock has already printed its message, so the folder is looked at only when there is
    // a management.
    if (management && outPath.empty())
    {
        Abort("Outpath can't be empty  - abort");
        // Abort's false is no pointer, so null is returned on its own line.
        return nullptr;
    }
    return management;
}

// <outPath>/<common name>.crt, reached through the output folder judged by
// the store's rule and written relative to it; the store itself, under any
// name, is no output folder (a certificate issued there would replace one of
// the store's and tear it from its key). False after saying why.
bool OpenOutput(const std::shared_ptr<ICertificateManagement>& management, const std::string& outPath,
                const std::string& commonName, Detail::JudgedFile& output)
{
    std::string reason;
    // A common name of "device7" leads to the file "device7.crt" in outPath.
    if (!output.Open(outPath, commonName + ".crt", reason))
        return Abort("The output folder " + PrintableText(outPath) + " is refused: " + reason + " - abort");
    struct stat out = {};
    struct stat store = {};
    // Device and inode together identify a folder, so a symbolic link or a differently spelled
    // path to the store is still recognised. The output side is taken from the open descriptor and
    // not from outPath again, so the comparison is about the folder that will be written to.
    if (::fstat(output.FolderFd(), &out) == 0 && ::stat(management->GetStoreFolder().c_str(), &store) == 0 &&
        out.st_dev == store.st_dev && out.st_ino == store.st_ino)
        return Abort("The output folder " + PrintableText(outPath) + " is the certificate store " +
                     PrintableText(management->GetStoreFolder()) +
                     "; certificates are issued into another folder - abort");
    std::string existing;
    // An existing file that is not a CA certificate passes here and is replaced later, so issuing
    // again for the same common name overwrites the earlier file. The parsed certificate is a
    // temporary that lives until the whole condition is evaluated, which is long enough for the
    // raw pointer.
    if (output.Exists() && output.Read(existing, reason) &&
        OpenSslCertificateProcessing::IsCertificateAuthority(Detail::CertificateFromPem(existing).get()))
        return Abort("The file " + PrintableText(output.Path()) +
                     " holds a certificate authority and is not overwritten - abort");
    return true;
}

// Records the new certificate and writes it where OpenOutput led.
bool WriteNewCertificate(const std::shared_ptr<ICertificateManagement>& management,
                         const Detail::JudgedFile& output, const std::shared_ptr<ICertificate>& certificate,
                         const std::string& road)
{
    // Recording comes first, so a certificate that could not be recorded is not handed out. If the
    // write below fails, the record stays, and the certificate counts as issued although no file
    // was made.
    if (!management->RecordIssued(certificate, road))
        return false;
    std::string error;
    // 0644 lets everyone read the file and only its owner write it; what is written is the
    // certificate text, not the private key.
    if (!output.Replace(certificate->GetCertificate(), 0644, error))
    {
        std::cerr << error << "\nNew Certificate was not able to write to location." << std::endl;
        return false;
    }
    std::cout << "New Certificate was written to: " << PrintableText(output.Path()) << std::endl;
    return true;
}

// The output file name comes from a common name, which may come from a
// foreign certificate: it must not leave the output folder.
bool CheckFileName(const std::string& commonName)
{
    // For example "a/b" and "../x" are refused, while "device 7" passes.
    if (IsUsableFileName(commonName))
        return true;
    std::cerr << "The common name \"" << PrintableText(commonName)
              << "\" cannot be used as a file name - abort\n"
              << std::flush;
    return false;
}

// Said before any work: the certificate would fail at its common name, or
// pass for the CA.
bool CheckCommonName(const ICertificateManagement& management, const std::string& commonName)
{
    std::string reason = OpenSslCertificateProcessing::CommonNameRefusal(commonName);
    // The CA's own name is compared only when the name is otherwise acceptable, so the first
    // reason found is the one reported.
    if (reason.empty() && Detail::RequestPolicy::SameName("CN", commonName, management.GetCaName()))
        reason = "it is the certificate authority's own";
    if (reason.empty())
        return true;
    return Abort("The common name \"" + PrintableText(commonName) + "\" cannot be used: " + reason + " - abort");
}

} // namespace

// The common name is given by the caller, so it can be checked before the request is opened. The
// request must then pass the policy and agree with that name.
bool CreateCertificateFromRequest(const std::weak_ptr<ICertificateManagement>& weak,
                                  ICertificateProcessing& processing, const std::string& outPath,
                                  const std::string& requestPath, const std::string& commonName)
{
    const auto management = LockForOutput(weak, outPath);
    if (!management)
        return false;
    if (requestPath.empty())
        return Abort("certRequestPath can't be empty  - abort");
    if (commonName.empty())
        return Abort("commonName can't be empty  - abort");
    if (!CheckFileName(commonName) || !CheckCommonName(*management, commonName))
        return false;
    if (!PathExists(requestPath))
        return Abort("File can't be accessed " + PrintableText(requestPath) + " - abort");
    const auto ca = CheckCertificateAuthority(management);
    Detail::JudgedFile output;
    // The CA is tested first, so without one the output folder is not opened.
    if (!ca || !OpenOutput(management, outPath, commonName, output))
        return false;
    std::string text;
    std::string error;
    if (!Detail::SafeFile::Read(requestPath, text, error))
        return Abort(error + "\nCould not create certificate Request - abort");
    std::shared_ptr<ICertificateRequest> request;
    const Status parsed = processing.ParseCertificateRequest(text, request);
    const std::string refused = "The request file " + PrintableText(requestPath) + " is refused: ";
    if (!parsed)
        return Abort(refused + parsed.Text() +
                     "\nCould not create certificate Request - abort - errorCode: " + std::to_string(parsed.Number()));
    // An empty reason means no objection. The second check, which weighs the request's subject
    // against the given name and the CA certificate, runs only if the first had none.
    std::string reason = Detail::RequestPolicy::Refusal(request->GetParsedRequest());
    if (reason.empty())
        reason = Detail::RequestPolicy::IssuedNameRefusal(X509_REQ_get_subject_name(request->GetParsedRequest()),
                                                          commonName, ca->GetParsedCertificate());
    if (!reason.empty())
        return Abort(refused + reason + "\nCould not create certificate out of certificate request - abort");
    // The options are made here and not read out of the request.
    const auto certificate = processing.CreateCertificate(request, ca, commonName, CreateClientAuthOptions());
    if (!certificate)
        return Abort("Could not create certificate out of certificate request - abort");
    // The last argument is the road noted in the record: "request" here, "reissue" for a renewed
    // certificate.
    return WriteNewCertificate(management, output, certificate, "request");
}

// Here the common name comes out of the old certificate, so the name checks have to wait until it
// is loaded. The old key is needed as well, because a new request is built from the old
// certificate before signing.
bool CreateCertificateFromCertificate(const std::weak_ptr<ICertificateManagement>& weak,
                                      ICertificateProcessing& processing, const std::string& outPath,
                                      const std::string& certificatePath, const std::string& keyPath)
{
    const auto management = LockForOutput(weak, outPath);
    if (!management)
        return false;
    if (!PathExists(certificatePath))
        return Abort("Certificate path can't be accessed " + PrintableText(certificatePath));
    if (!PathExists(keyPath))
        return Abort("Certificate Key path can't be accessed " + PrintableText(keyPath));
    const auto ca = CheckCertificateAuthority(management);
    if (!ca)
        return Abort("Could not read ca certificate");
    const auto old = management->LoadCertificate(certificatePath, keyPath);
    if (!old)
        return Abort("Could not read certificate: " + PrintableText(certificatePath));
    if (!CheckFileName(old->GetCommonName()))
        return false;
    // Renewing a CA certificate here would turn it into a client certificate under the same name,
    // so it is turned away before the record is consulted.
    if (OpenSslCertificateProcessing::IsCertificateAuthority(old->GetParsedCertificate()))
        return Abort("The certificate " + PrintableText(certificatePath) +
                     " is a certificate authority and is not re-issued as a client certificate "
                     "- abort");
    if (!CheckCommonName(*management, old->GetCommonName()))
        return false;
    Detail::RecordEntry entry;
    Detail::JudgedFile output;
    // MayReissue has to run before the options are built, since it is given the entry that
    // AddRecordedOptions reads below. If it refuses, the output folder is not opened.
    if (!MayReissue(management, old, ca, certificatePath, entry) ||
        !OpenOutput(management, outPath, old->GetCommonName(), output))
        return false;
    // What the record says the CA gave it, not what the file says.
    const auto options = CreateClientOptions();
    // The recorded options must be in place before CreateCSR, because the same options object goes
    // into both the request and the certificate.
    AddRecordedOptions(entry, *options);
    const auto request = processing.CreateCSR(old, CertificateOrganisation, options);
    // A failed request gives a null certificate, so one test below covers both steps.
    const auto certificate = request ? processing.CreateCertificate(request, ca, old->GetCommonName(), options) : nullptr;
    if (!certificate)
        return Abort("Could not create certificate: " + PrintableText(certificatePath));
    return WriteNewCertificate(management, output, certificate, "reissue");
}

std::string GetCertificateCommonName(const std::shared_ptr<ICertificateProcessing>& processing,
                                     const std::string& path)
{
    // Nothing is printed on this road: a null processing, an empty path and a certificate that
    // could not be read all give the empty name, and the caller has to treat that as "none found".
    if (!processing || path.empty())
        return {};
    const auto certificate = processing->ReadCertificate(path, std::string());
    return certificate ? certificate->GetCommonName() : std::string();
}

} // namespace qxcertificate

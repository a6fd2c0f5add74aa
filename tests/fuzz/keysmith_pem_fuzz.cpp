// Reads arbitrary bytes as the PEM texts keysmith takes from outside: a
// certificate, a signing request and a certificate with its private key from
// files. The first byte picks whether the rest is used as it is or, so that
// the mutations reach the encoded structures, is first wrapped into a PEM
// block of a certificate, a request or a private key.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include "certtool/IssuerCheck.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PemText.h"
#include "certtool/RequestPolicy.h"
#include "foundation/logging/Log.h"
#include "tests/fuzz/PemBlock.h"

using namespace qxcertificate;

namespace
{
std::string g_certificatePath;
std::string g_keyPath;

void WriteFile(const std::string& path, const std::string& content)
{
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0 || ::chmod(path.c_str(), 0600) != 0)
        std::abort();
}

// A certificate made from text holds what it says.
void CheckCertificate(const std::shared_ptr<ICertificate>& certificate)
{
    if (!certificate)
        return;
    if (certificate->GetCertificate().empty() || certificate->GetPublicKey().empty() ||
        certificate->GetCommonName().find('\0') != std::string::npos)
        std::abort();
    (void)certificate->IsValid();
    (void)certificate->GetRemainingDays();
    if (certificate->GetParsedCertificate() == nullptr)
        std::abort();
    (void)OpenSslCertificateProcessing::ReadDnsNames(certificate->GetParsedCertificate());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string stem = folder + "/keysmith_pem_fuzz." + std::to_string(::getpid());
    g_certificatePath = stem + ".crt";
    g_keyPath = stem + ".key";
    std::atexit([] {
        ::unlink(g_certificatePath.c_str());
        ::unlink(g_keyPath.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t way = data[0] % 4;
    ++data;
    --size;
    std::string text;
    if (way == 0)
        text.assign(reinterpret_cast<const char*>(data), size);
    else
        text = qxfuzz::PemBlock(way == 1 ? "CERTIFICATE" : way == 2 ? "CERTIFICATE REQUEST" : "PRIVATE KEY", data, size);

    OpenSslCertificateProcessing processing;
    CheckCertificate(processing.ParseCertificate(text));
    // What the texts hold, read as they come in, is judged by the request
    // policy and the issuer check.
    const Detail::X509Ptr parsed = Detail::CertificateFromPem(text);
    (void)OpenSslCertificateProcessing::ReadDnsNames(parsed.get());
    (void)OpenSslCertificateProcessing::IsCertificateAuthority(parsed.get());
    (void)Detail::RequestPolicy::Refusal(Detail::RequestFromPem(text).get());
    (void)Detail::IssuerCheck::Refusal(parsed.get(), parsed.get());
    (void)OpenSslCertificateProcessing::CommonNameRefusal(text);

    std::shared_ptr<ICertificateRequest> request;
    const Status read = processing.ParseCertificateRequest(text, request);
    if (request && (request->GetCommonName().empty() || request->GetRequest().empty() ||
                    request->GetCommonName().size() > 255 || request->GetParsedRequest() == nullptr))
        std::abort();
    // A request exactly when it parsed; a failure says why, with its code.
    if (bool(request) != read.IsOk() || (!read && (read.Text().empty() || read.Number() < 1 || read.Number() > 3)))
        std::abort();

    // From files: the text as the certificate and as its key.
    WriteFile(g_certificatePath, text);
    WriteFile(g_keyPath, text);
    CheckCertificate(processing.ReadCertificate(g_certificatePath, g_keyPath));
    CheckCertificate(processing.ReadCertificate(g_certificatePath, std::string()));
    return 0;
}

// Signs a certificate signing request made of arbitrary bytes, as
// --certRequest does: the request is parsed and judged, then the device CA
// (made once, as keysmith makes it) signs it with a common name, options and
// a validity that the first byte picks. Whatever is signed must pass what the
// CA promises: the request met the policy, the certificate is the CA's, its
// subject follows the rule, and its record line reads back as it was made.
// The first byte also picks whether the rest is used as it is or, so that the
// mutations reach the encoded request, wrapped into a PEM block first.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>

#include <openssl/evp.h>

#include "certtool/IssuedRecord.h"
#include "certtool/IssuerCheck.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/OpenSslHandles.h"
#include "certtool/RecordLine.h"
#include "certtool/RequestPolicy.h"
#include "tests/fuzz/PemBlock.h"

using namespace qxcertificate;

namespace
{
std::shared_ptr<ICertificate> g_ca;

const char* const kCommonNames[] = {"dev", "Ger\xc3\xa4t-7", "cloud-connector",
                                    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
// Empty texts are the default window; the others lie within, before and
// after the CA's, and one is no time.
const char* const kTimes[] = {"", "20300101000000Z", "19990101000000Z", "29991231235959Z", "2030-01-01"};

void Check(bool holds)
{
    if (!holds)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The tool's messages go to the standard streams; libFuzzer's own lines
    // go to standard error through its own descriptor, kept apart.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    OpenSslCertificateProcessing processing;
    g_ca = processing.CreateCA("DE", "QuorixAuthority", "QuorixGmbH", "20200101000000Z", "21000101000000Z");
    Check(g_ca != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t way = data[0];
    ++data;
    --size;
    const std::string text =
        (way & 1) ? qxfuzz::PemBlock("CERTIFICATE REQUEST", data, size) : std::string(reinterpret_cast<const char*>(data), size);

    OpenSslCertificateProcessing processing;
    std::uint8_t status = 0;
    const auto request = processing.ParseCertificateRequest(text, status);
    if (!request)
    {
        Check(status != 0);
        return 0;
    }
    const std::string refusal = Detail::RequestPolicy::Refusal(request->GetRequest());
    const std::string commonName = kCommonNames[(way >> 1) % 4];
    auto options = std::make_shared<CertificateOptions>();
    options->AddKeyUsage("digitalSignature");
    if (way & 0x08)
    {
        options->AddDnsName("localhost");
        options->AddDnsName(request->GetCommonName());
        options->AddExtendedKeyUsage("serverAuth");
    }
    const std::string notBefore = kTimes[(way >> 4) % 5];
    const std::string notAfter = kTimes[(way >> 4) % 5 == 0 ? 0 : 1 + (way >> 6)];
    const auto certificate = processing.CreateCertificate(request, g_ca, commonName, options, notBefore, notAfter);
    if (!certificate)
        return 0;

    // Nothing the policy refuses is ever signed.
    Check(refusal.empty());
    Check(certificate->GetCommonName() == commonName);
    Check(Detail::IssuerCheck::Refusal(certificate->GetCertificate(), g_ca->GetCertificate()).empty());
    const Detail::X509Ptr parsed = Detail::CertificateFromPem(certificate->GetCertificate());
    Check(parsed != nullptr);
    Check(Detail::RequestPolicy::SubjectRefusal(X509_get_subject_name(parsed.get())).empty());
    Check(!OpenSslCertificateProcessing::IsCertificateAuthority(certificate->GetCertificate()));
    // Within the CA's validity.
    Check(ASN1_TIME_compare(X509_get0_notBefore(parsed.get()), X509_get0_notBefore(Detail::CertificateFromPem(
                                                                                         g_ca->GetCertificate())
                                                                                         .get())) >= 0);

    // Its record line reads back as the entry it was made from.
    Detail::RecordEntry entry;
    Check(Detail::IssuedRecord::Describe(certificate->GetCertificate(), "request", entry));
    Detail::RecordEntry read;
    Check(Detail::RecordLine::Parse(Detail::RecordLine::Format(entry), read));
    Check(read.fingerprint == entry.fingerprint && read.purposes == entry.purposes &&
          read.dnsNames == entry.dnsNames && read.start == entry.start && read.end == entry.end);
    return 0;
}

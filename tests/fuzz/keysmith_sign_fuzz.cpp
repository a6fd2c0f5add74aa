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

#include <boost/date_time/posix_time/posix_time.hpp>
#include <openssl/evp.h>

#include "certtool/IssuedRecord.h"
#include "certtool/IssuerCheck.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "certtool/PemText.h"
#include "certtool/RecordLine.h"
#include "certtool/RequestPolicy.h"
#include "tests/fuzz/PemBlock.h"

using namespace qxcertificate;

namespace
{
std::shared_ptr<ICertificate> g_ca;

const char* const kCommonNames[] = {"dev", "Ger\xc3\xa4t-7", "cloud-connector",
                                    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
// Bounds of a given window: within, before and after the CA's, and one that
// is no time.
const boost::posix_time::ptime kTimes[] = {boost::posix_time::time_from_string("2030-01-01 00:00:00"),
                                           boost::posix_time::time_from_string("1999-01-01 00:00:00"),
                                           boost::posix_time::time_from_string("2999-12-31 23:59:59"),
                                           boost::posix_time::ptime(boost::posix_time::not_a_date_time)};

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
    g_ca = processing.CreateCA("DE", "QuorixAuthority", "QuorixGmbH",
                               {boost::posix_time::time_from_string("2020-01-01 00:00:00"),
                                boost::posix_time::time_from_string("2100-01-01 00:00:00")});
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
    std::shared_ptr<ICertificateRequest> request;
    const Status outcome = processing.ParseCertificateRequest(text, request);
    if (!request)
    {
        Check(!outcome && outcome.Number() != 0);
        return 0;
    }
    const std::string refusal = Detail::RequestPolicy::Refusal(request->GetParsedRequest());
    const std::string commonName = kCommonNames[(way >> 1) % 4];
    auto options = std::make_shared<CertificateOptions>();
    options->AddKeyUsage("digitalSignature");
    if (way & 0x08)
    {
        options->AddDnsName("localhost");
        options->AddDnsName(request->GetCommonName());
        options->AddExtendedKeyUsage("serverAuth");
    }
    // The default window, or one of the bounds above.
    const int start = (way >> 4) % 5;
    const auto certificate =
        start == 0 ? processing.CreateCertificate(request, g_ca, commonName, options)
                   : processing.CreateCertificate(request, g_ca, commonName, options, {kTimes[start - 1], kTimes[way >> 6]});
    if (!certificate)
        return 0;

    // Nothing the policy refuses is ever signed.
    Check(refusal.empty());
    Check(certificate->GetCommonName() == commonName);
    // Its text, read again, is the certificate that it holds as an object.
    const Detail::X509Ptr parsed = Detail::CertificateFromPem(certificate->GetCertificate());
    Check(parsed != nullptr && X509_cmp(parsed.get(), certificate->GetParsedCertificate()) == 0);
    Check(Detail::IssuerCheck::Refusal(parsed.get(), g_ca->GetParsedCertificate()).empty());
    Check(Detail::RequestPolicy::SubjectRefusal(X509_get_subject_name(parsed.get())).empty());
    Check(!OpenSslCertificateProcessing::IsCertificateAuthority(parsed.get()));
    // Within the CA's validity.
    Check(ASN1_TIME_compare(X509_get0_notBefore(parsed.get()), X509_get0_notBefore(g_ca->GetParsedCertificate())) >= 0);

    // Its record line reads back as the entry it was made from.
    Detail::RecordEntry entry;
    Check(Detail::IssuedRecord::Describe(parsed.get(), "request", entry));
    Detail::RecordEntry read;
    Check(Detail::RecordLine::Parse(Detail::RecordLine::Format(entry), read).IsOk());
    Check(read.fingerprint == entry.fingerprint && read.purposes == entry.purposes &&
          read.dnsNames == entry.dnsNames && read.start == entry.start && read.end == entry.end);
    return 0;
}

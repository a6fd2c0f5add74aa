#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "KeysmithRunner.h"
#include "certtool/OpenSslCertificateProcessing.h"

// OpenSSL's allocations failing one at a time, at every step of making a
// key, a request, a certificate and a renewed CA: no crash, no leak (the
// sanitizers watch), every failure gives the empty result, and every empty
// result comes with the text of the step that failed, as the certificate
// code logs them (folded steps such as the key's exponent and the serial
// number's parts included). The allocator is OpenSSL's own hook, installed
// before anything else of the program runs, so this file has its program to
// itself. A failed allocation may leave OpenSSL's random generator in its
// error state for the rest of the process: every case runs in a process of
// its own (as ctest runs them).

namespace
{

using namespace qxcertificate;

// Allocations left before one fails; negative: none fails.
long g_left = -1;

// Allocations counted since the counter was set to count; negative: not
// counting.
long g_counted = -1;

// Whether the allocation that comes now may be made.
bool Take()
{
    if (g_counted >= 0)
        ++g_counted;
    if (g_left == 0)
        return false;
    if (g_left > 0)
        --g_left;
    return true;
}

void* CountedMalloc(std::size_t size, const char*, int) { return Take() ? std::malloc(size) : nullptr; }

void* CountedRealloc(void* p, std::size_t size, const char*, int) { return Take() ? std::realloc(p, size) : nullptr; }

void CountedFree(void* p, const char*, int) { std::free(p); }

const bool g_hooked = CRYPTO_set_mem_functions(CountedMalloc, CountedRealloc, CountedFree) == 1;

const std::string kPrefix = "[Sandovar] OpenSslCertificateProcessing::";

// A step's failure as the operator reads it: what failed, then where.
std::string Told(const std::string& method, const std::string& step) { return step + " (" + kPrefix + method + ")\n"; }
const ValidityWindow kWindow = certtest::Window("2020-01-01 00:00:00", "2099-12-31 23:59:59");

// The allocations of one run of make that fails none.
template <typename Make>
long AllocationsOf(Make make)
{
    g_counted = 0;
    const bool made = make();
    const long counted = g_counted;
    g_counted = -1;
    EXPECT_TRUE(made);
    return counted;
}

// One run of make with the n-th allocation from now failing: what it said,
// or nothing when it made its result without meeting the failure. A failed
// run must have said something of its own method.
template <typename Make>
std::string FailAt(const std::vector<std::string>& methods, long n, Make make)
{
    testing::internal::CaptureStderr();
    g_left = n;
    const bool made = make();
    const bool failedOne = g_left == 0;
    g_left = -1;
    // A failure inside the random generator's set-up leaves it in its error
    // state for the rest of the process: a reseed brings it back, so that a
    // test after this one (in one program) finds it working.
    RAND_poll();
    const std::string said = testing::internal::GetCapturedStderr();
    if (made && !failedOne)
        return {};
    if (!made)
    {
        // The method's own text, or that of the PEM conversion that failed
        // (a step of its own, with its own texts).
        bool told = said.find("(" + kPrefix + "Convert") != std::string::npos;
        for (const auto& method : methods)
            told = told || said.find("(" + kPrefix + method + ")\n") != std::string::npos;
        EXPECT_TRUE(told) << methods.front() << " failed at allocation " << n << " without a word: " << said;
    }
    return said.empty() ? std::string("(made)\n") : said;
}

// What make says when each of its first allocations fails (up to total),
// one after the other; steps that take many allocations (reading a key) are
// sampled, and every place where the text changes is tried allocation by
// allocation, so that each step's failure is met.
template <typename Make>
std::string EveryAllocationFails(const std::vector<std::string>& methods, long total, Make make)
{
    const long stride = std::max(1L, total / 300);
    std::string lines;
    std::string previous;
    for (long n = 0; n < total; n += stride)
    {
        const std::string said = FailAt(methods, n, make);
        if (n > 0 && said != previous)
            for (long m = n - stride + 1; m < n; ++m)
                lines += FailAt(methods, m, make);
        lines += said;
        previous = said;
    }
    return lines;
}

class KeysmithAllocationFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_hooked) << "OpenSSL allocated before the test could hook its allocator";
        // An EC CA and request: what OpenSSL allocates to read a 4096-bit RSA
        // key would take most of the runs before the steps of interest.
        const auto made = certtest::Shell(
            "cd " + certtest::Quote(work.Path()) +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 -subj "
            "/C=DE/CN=QuorixAuthority/O=QuorixGmbH -addext basicConstraints=critical,CA:TRUE -addext "
            "keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.crt 2>/dev/null && openssl req -new -newkey "
            "ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=dev -keyout dev.key -out dev.csr 2>/dev/null");
        ASSERT_EQ(made.status, 0) << made.err;
        ca = processing.ReadCertificate(work.File("ca.crt"), work.File("ca.key"));
        ASSERT_TRUE(ca);
        ASSERT_TRUE(processing.ParseCertificateRequest(certtest::ReadFile(work.File("dev.csr")), request));
        options->AddKeyUsage("digitalSignature");
        options->AddDnsName("localhost");
        options->AddExtendedKeyUsage("clientAuth");
    }

    certtest::TempDir work;
    OpenSslCertificateProcessing processing;
    std::shared_ptr<ICertificate> ca;
    std::shared_ptr<ICertificateRequest> request;
    std::shared_ptr<CertificateOptions> options = std::make_shared<CertificateOptions>();
};

TEST_F(KeysmithAllocationFailure, RequestWithANewKey)
{
    // The steps before the key's generation; a failure inside it ends it.
    const std::string lines = EveryAllocationFails({"CreateCSR"}, 40, [&] {
        return static_cast<bool>(processing.CreateCSR("dev", "QuorixGmbH", options));
    });
    EXPECT_NE(lines.find(Told("CreateCSR", "Could not set RSA options")), std::string::npos) << lines;
}

TEST_F(KeysmithAllocationFailure, CertificateOfARequest)
{
    const auto make = [&] {
        return static_cast<bool>(processing.CreateCertificate(request, ca, "dev", options));
    };
    const std::string lines = EveryAllocationFails({"CreateCertificate"}, AllocationsOf(make), make);
    for (const char* step : {"Could not create the serial number structrue", "Could not set the serial number in structure"})
        EXPECT_NE(lines.find(Told("CreateCertificate", step)), std::string::npos) << step << "\n" << lines;
}

TEST_F(KeysmithAllocationFailure, NewCa)
{
    // Only the steps up to the key's generation: a 4096-bit key that runs
    // through takes long.
    const std::string lines = EveryAllocationFails({"createCaCert", "CreateCA"}, 60, [&] {
        return static_cast<bool>(
            processing.CreateCA("DE", "QuorixAuthority", "QuorixGmbH", kWindow));
    });
    for (const char* step : {"Could not create private key", "Could not create big word in RSA creation"})
        EXPECT_NE(lines.find(Told("createCaCert", step)), std::string::npos) << step << "\n" << lines;
}

TEST_F(KeysmithAllocationFailure, RenewedCa)
{
    const auto make = [&] {
        return static_cast<bool>(
            processing.CreateCA(ca, "DE", "QuorixAuthority", "QuorixGmbH", kWindow));
    };
    const std::string lines = EveryAllocationFails({"createCaCert", "CreateCA"}, AllocationsOf(make), make);
    EXPECT_NE(lines.find(Told("createCaCert", "Could not assign serial number")), std::string::npos) << lines;
}

} // namespace

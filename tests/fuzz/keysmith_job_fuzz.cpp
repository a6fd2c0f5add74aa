// Reads arbitrary bytes as keysmith's job file against a certificate store
// that only answers: it never creates a certificate, so no job writes a file,
// and each job that gets that far hands its validity window over for a check.
// The store's CA and the certificate every job names are real (a small CA and
// a leaf it issued, until 2098), so that a job passes the issuer check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "certtool/JobFile.h"

using namespace qxcertificate;

namespace
{
const char* const kCaPem = R"(-----BEGIN CERTIFICATE-----
MIIBijCCATGgAwIBAgIUIhCmPDUKkuiBKqhQHtk7CYdpInAwCgYIKoZIzj0EAwIw
EjEQMA4GA1UEAwwHZnV6ei1jYTAgFw0yNjEyMjQxOTI3NDZaGA8yMTAwMTEyNjE5
Mjc0NlowEjEQMA4GA1UEAwwHZnV6ei1jYTBZMBMGByqGSM49AgEGCCqGSM49AwEH
A0IABM5jOsX8Eay3QPEAujiTDvXArrFE/rHbzH8pKut3WDKyGB8DkUdfC/UtAtAM
hEaG5bS1GacjUIpx4rxy//eogdmjYzBhMB0GA1UdDgQWBBRQZ5aarUaaWm78/EVw
ykYtchvtKTAfBgNVHSMEGDAWgBRQZ5aarUaaWm78/EVwykYtchvtKTAPBgNVHRMB
Af8EBTADAQH/MA4GA1UdDwEB/wQEAwICBDAKBggqhkjOPQQDAgNHADBEAiBucbcM
lZGZZOwlIXRFWccr3dVi8omIsr5JB6L7IHeLBwIgERa4o702zdqYI4OtbEm2t3+U
iOXXV0IRB9JlInXpvAk=
-----END CERTIFICATE-----
)";
const char* const kLeafPem = R"(-----BEGIN CERTIFICATE-----
MIIBIDCBxgIUO4Ft7UIUrR1kW5EVpXRqYygd38MwCgYIKoZIzj0EAwIwEjEQMA4G
A1UEAwwHZnV6ei1jYTAgFw0yNjEyMjQxOTI3NDZaGA8yMDk4MDMwMTE5Mjc0Nlow
ETEPMA0GA1UEAwwGZGV2aWNlMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAELYOx
p9JAlLAi5Pebz0PV3uHknB8KrJrLEJB5e7MuDLvSTPma497vnCYuHY4aX1qqsDdH
CLwnbYl9kJ0is9mGGDAKBggqhkjOPQQDAgNJADBGAiEA8EJRTlcxXMk5nrSWxhlt
yFkWOVCHwPlf5oJCqe3F9jcCIQCle12RiTKxKWPULnA0tDsahVvG1Sp/ogsPhCS9
Plxh/Q==
-----END CERTIFICATE-----
)";

class StubCertificate : public ICertificate
{
public:
    StubCertificate(const char* pem, boost::posix_time::ptime notAfter) : m_pem(pem), m_notAfter(notAfter) {}
    const std::string& GetCommonName() const override { return m_text; }
    const std::string& GetCertificate() const override { return m_pem; }
    const std::string& GetPrivateKey() const override { return m_empty; }
    const std::string& GetPublicKey() const override { return m_empty; }
    const std::vector<std::string>& GetListA() const override { return m_list; }
    const std::vector<std::string>& GetListB() const override { return m_list; }
    boost::posix_time::ptime GetNotBefore() const override { return {}; }
    boost::posix_time::ptime GetNotAfter() const override { return m_notAfter; }
    bool IsValid() const override { return true; }
    boost::gregorian::date_duration GetRemainingDays() const override { return boost::gregorian::date_duration(1); }

private:
    std::string m_text = "device";
    std::string m_pem;
    boost::posix_time::ptime m_notAfter;
    std::string m_empty;
    std::vector<std::string> m_list;
};

class StubRequest : public ICertificateRequest
{
public:
    const std::string& GetCommonName() const override { return m_text; }
    const std::string& GetOrganisation() const override { return m_text; }
    const std::string& GetPrivateKey() const override { return m_text; }
    const std::string& GetRequest() const override { return m_text; }

private:
    std::string m_text;
};

class AnsweringStore : public ICertificateManagement
{
public:
    std::shared_ptr<ICertificate> LoadCA() override { return m_ca; }
    std::shared_ptr<ICertificate> GetOrCreateCA(const boost::posix_time::ptime&,
                                                const boost::posix_time::ptime&) override
    {
        std::abort();
    }
    std::shared_ptr<ICertificate> RenewCA(const std::shared_ptr<ICertificate>&, const boost::posix_time::ptime&,
                                          const boost::posix_time::ptime&) override
    {
        std::abort();
    }
    std::shared_ptr<ICertificate> LoadCertificate(const std::string&) override { return nullptr; }
    std::shared_ptr<ICertificate> LoadCertificate(const std::string&, const std::string&) override
    {
        return std::make_shared<StubCertificate>(kLeafPem, boost::posix_time::ptime());
    }
    std::shared_ptr<ICertificateRequest> CreateCSR(const std::string&, const std::string&,
                                                   const std::shared_ptr<CertificateOptions>&) override
    {
        return std::make_shared<StubRequest>();
    }
    std::shared_ptr<ICertificateRequest> CreateCSR(const std::shared_ptr<ICertificate>& old, const std::string&,
                                                   const std::shared_ptr<CertificateOptions>&) override
    {
        if (!old)
            std::abort();
        return std::make_shared<StubRequest>();
    }
    std::shared_ptr<ICertificate> CreateCertificate(const std::shared_ptr<ICertificateRequest>&,
                                                    const std::shared_ptr<ICertificate>&,
                                                    const std::string&) override
    {
        std::abort();
    }
    std::shared_ptr<ICertificate> CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                                                    const std::shared_ptr<ICertificate>& ca, const std::string&,
                                                    const std::shared_ptr<CertificateOptions>&,
                                                    const boost::posix_time::ptime& start,
                                                    const boost::posix_time::ptime& end) override
    {
        // Only a real window with its end after its start, within the CA's,
        // may reach here.
        if (!request || !ca || start.is_special() || end.is_special() || !(start < end) ||
            end > ca->GetNotAfter())
            std::abort();
        return nullptr;
    }
    std::shared_ptr<ICertificate> CreateCertificate(const std::shared_ptr<ICertificateRequest>&,
                                                    const std::shared_ptr<ICertificate>&, const std::string&,
                                                    const std::shared_ptr<CertificateOptions>&) override
    {
        std::abort();
    }
    bool StoreCertificate(const std::shared_ptr<ICertificate>&) override { std::abort(); }
    std::shared_ptr<ICertificateRequest> ParseCertificateRequest(const std::string&, std::uint8_t&) override
    {
        std::abort();
    }
    std::pair<std::string, std::string> GetCertificatePaths(const std::shared_ptr<ICertificate>&) override
    {
        return {};
    }
    std::shared_ptr<ICertificate> ParseCertificate(const std::string&) override { std::abort(); }
    const std::string& GetCaName() const override { return m_caName; }
    void RemoveCertificate(const std::string&) override { std::abort(); }
    const std::string& GetStoreFolder() const override { return m_folder; }

private:
    std::string m_caName = "ca";
    std::string m_folder = "/nonexistent/";
    std::shared_ptr<ICertificate> m_ca = std::make_shared<StubCertificate>(
        kCaPem, boost::posix_time::ptime(boost::gregorian::date(2100, 11, 26)));
};

std::string g_folder;
std::string g_path;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The tool's messages go to the standard streams; libFuzzer's own lines
    // go to standard error through its own descriptor, kept apart.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    // A folder of its own: keysmith refuses a job file in a folder that
    // others may write (/dev/shm and /tmp), which would end every input
    // before its JSON is read.
    std::string folder =
        std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/keysmith_job_fuzz.XXXXXX";
    if (::mkdtemp(&folder[0]) == nullptr)
        std::abort();
    g_folder = folder;
    g_path = folder + "/jobs.json";
    std::atexit(
        []
        {
            ::unlink(g_path.c_str());
            ::rmdir(g_folder.c_str());
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FILE* file = std::fopen(g_path.c_str(), "wbe");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
    ::chmod(g_path.c_str(), 0600);
    const auto store = std::make_shared<AnsweringStore>();
    (void)ProcessJobFile(store, g_path);
    return 0;
}

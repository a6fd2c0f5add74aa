// Reads arbitrary bytes as keysmith's job file against a certificate store
// and a processing that only answer: the processing never creates a
// certificate, so no job writes a file, and each job that gets that far
// hands its validity window over for a check.
// The fuzzer has a folder of its own that holds a leaf certificate with its
// key, issued by the small CA that the store answers with, so that a job
// naming them passes the paths' walk, the key check and the issuer check.
// Inputs name that folder "@/" ("@/leaf.crt", "@/leaf.key", as the seeds do).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "certtool/JobFile.h"
#include "certtool/PemText.h"

using namespace qxcertificate;

namespace
{
std::string g_caPem;
std::string g_folder;
std::string g_path;

std::string Pem(X509* certificate)
{
    BIO* bio = BIO_new(BIO_s_mem());
    char* data = nullptr;
    if (bio == nullptr || PEM_write_bio_X509(bio, certificate) != 1)
        std::abort();
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

// A certificate for key with common name cn, signed by signer (itself when
// it is the key's own), valid from 2020 to 2099.
X509* MakeCertificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* signer)
{
    X509* certificate = X509_new();
    X509_set_version(certificate, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), cn[0]);
    ASN1_TIME_set_string(X509_getm_notBefore(certificate), "20200101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(certificate), "20990101000000Z");
    X509_set_pubkey(certificate, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer ? issuer : certificate));
    if (X509_sign(certificate, signer, EVP_sha256()) <= 0)
        std::abort();
    return certificate;
}

void WriteFile(const std::string& path, const std::string& content)
{
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0 || ::chmod(path.c_str(), 0600) != 0)
        std::abort();
}

// The CA and the leaf, the leaf with its key into the working folder.
void MakeCaAndLeaf()
{
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    X509* ca = MakeCertificate(caKey, "fuzz-ca", nullptr, caKey);
    X509* leaf = MakeCertificate(leafKey, "device", ca, caKey);
    g_caPem = Pem(ca);
    WriteFile(g_folder + "/leaf.crt", Pem(leaf));
    BIO* bio = BIO_new(BIO_s_mem());
    char* data = nullptr;
    if (bio == nullptr || PEM_write_bio_PrivateKey(bio, leafKey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        std::abort();
    const long length = BIO_get_mem_data(bio, &data);
    WriteFile(g_folder + "/leaf.key", std::string(data, static_cast<std::size_t>(length)));
    BIO_free(bio);
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(leafKey);
    EVP_PKEY_free(caKey);
}

class StubCertificate : public ICertificate
{
public:
    StubCertificate(const char* pem, boost::posix_time::ptime notAfter)
        : m_pem(pem), m_notAfter(notAfter), m_parsed(Detail::CertificateFromPem(m_pem))
    {
    }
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
    X509* GetParsedCertificate() const override { return m_parsed.get(); }
    EVP_PKEY* GetParsedPrivateKey() const override { return nullptr; }

private:
    std::string m_text = "device";
    std::string m_pem;
    boost::posix_time::ptime m_notAfter;
    Detail::X509Ptr m_parsed;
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
    X509_REQ* GetParsedRequest() const override { return nullptr; }
    EVP_PKEY* GetParsedPrivateKey() const override { return nullptr; }

private:
    std::string m_text;
};

class AnsweringStore : public ICertificateManagement
{
public:
    std::shared_ptr<ICertificate> LoadCA() override { return m_ca; }
    std::shared_ptr<ICertificate> GetOrCreateCA(const ValidityWindow&) override { std::abort(); }
    std::shared_ptr<ICertificate> RenewCA(const std::shared_ptr<ICertificate>&, const ValidityWindow&) override
    {
        std::abort();
    }
    std::shared_ptr<ICertificate> LoadCertificate(const std::string&) override { return nullptr; }
    std::shared_ptr<ICertificate> LoadCertificate(const std::string&, const std::string&) override
    {
        std::abort(); // a job reads its files through the folders it judged
    }
    bool StoreCertificate(const std::shared_ptr<ICertificate>&) override { std::abort(); }
    std::pair<std::string, std::string> GetCertificatePaths(const std::shared_ptr<ICertificate>&) override
    {
        return {};
    }
    const std::string& GetCaName() const override { return m_caName; }
    void RemoveCertificate(const std::string&) override { std::abort(); }
    const std::string& GetStoreFolder() const override { return m_folder; }
    // Every certificate counts as recorded, so that a job gets as far as
    // its window; none is ever made, so none is recorded.
    std::shared_ptr<ICertificate> MakeRenewedCA(const std::shared_ptr<ICertificate>&, const ValidityWindow&) override
    {
        std::abort();
    }
    bool StoreCA(const std::shared_ptr<ICertificate>&) override { std::abort(); }
    bool RecordIssued(const std::vector<std::shared_ptr<ICertificate>>&, const std::string&) override { std::abort(); }
    Status FindIssued(const std::shared_ptr<ICertificate>&, Detail::RecordEntry&) override { return Status::Ok(); }
    Status LatestIssuedEnd(Detail::RecordEntry&) override { std::abort(); }

private:
    std::string m_caName = "ca";
    std::string m_folder = "/nonexistent/";
    std::shared_ptr<ICertificate> m_ca = std::make_shared<StubCertificate>(
        g_caPem.c_str(), boost::posix_time::ptime(boost::gregorian::date(2099, 1, 1)));
};

class AnsweringProcessing : public ICertificateProcessing
{
public:
    std::string ConvertTimeToAsn1String(const boost::posix_time::ptime&) override { std::abort(); }
    std::shared_ptr<ICertificate> CreateCA(const std::string&, const std::string&, const std::string&,
                                           const ValidityWindow&) override
    {
        std::abort();
    }
    std::shared_ptr<ICertificate> CreateCA(const std::shared_ptr<ICertificate>&, const std::string&,
                                           const std::string&, const std::string&, const ValidityWindow&) override
    {
        std::abort();
    }
    std::shared_ptr<ICertificateRequest> CreateCSR(const std::string&, const std::string&,
                                                   const std::shared_ptr<CertificateOptions>&) override
    {
        std::abort(); // a job renews over the existing key
    }
    std::shared_ptr<ICertificateRequest> CreateCSR(const std::shared_ptr<ICertificate>& old, const std::string&,
                                                   const std::shared_ptr<CertificateOptions>&) override
    {
        if (!old)
            std::abort();
        return std::make_shared<StubRequest>();
    }
    std::shared_ptr<ICertificate> CreateCertificate(const std::shared_ptr<ICertificateRequest>&,
                                                    const std::shared_ptr<ICertificate>&, const std::string&,
                                                    const std::shared_ptr<CertificateOptions>&) override
    {
        std::abort(); // a job always gives its window
    }
    std::shared_ptr<ICertificate> CreateCertificate(const std::shared_ptr<ICertificateRequest>& request,
                                                    const std::shared_ptr<ICertificate>& ca, const std::string&,
                                                    const std::shared_ptr<CertificateOptions>&,
                                                    const ValidityWindow& window) override
    {
        // Only a real window with its end after its start, within the CA's,
        // may reach here.
        if (!request || !ca || window.start.is_special() || window.end.is_special() || !(window.start < window.end) ||
            window.end > ca->GetNotAfter())
            std::abort();
        return nullptr;
    }
    std::shared_ptr<ICertificate> ReadCertificate(const std::string&, const std::string&) override
    {
        std::abort(); // a job reads its files through the folders it judged
    }
    Status ParseCertificateRequest(const std::string&, std::shared_ptr<ICertificateRequest>&) override { std::abort(); }
    bool WriteCertificate(const std::shared_ptr<ICertificate>&, const std::string&, const std::string&) override
    {
        std::abort();
    }
    std::shared_ptr<ICertificate> ParseCertificate(const std::string&) override { std::abort(); }
    void RemoveCertificate(const std::string&) override { std::abort(); }
};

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
    MakeCaAndLeaf();
    std::atexit(
        []
        {
            ::unlink(g_path.c_str());
            for (const char* name : {"leaf.crt", "leaf.key"})
                ::unlink((g_folder + "/" + name).c_str());
            ::rmdir(g_folder.c_str());
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + g_folder.size() + 1))
        text.replace(at, 2, g_folder + "/");
    FILE* file = std::fopen(g_path.c_str(), "wbe");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0)
        std::abort();
    ::chmod(g_path.c_str(), 0600);
    const auto store = std::make_shared<AnsweringStore>();
    AnsweringProcessing processing;
    (void)ProcessJobFile(store, processing, g_path);
    return 0;
}

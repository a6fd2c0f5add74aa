// Re-issues a client certificate from a certificate file and its key, as
// --certificate with --certificatePrivKey does (CreateCertificateFromCertificate),
// against a real store in a folder of the fuzzer's own: its CA is made once,
// and it issues one leaf ("device") from a request, as keysmith does, so that
// an input may name that leaf and its key.
//
// Input: byte 0 holds flags (1: the certificate is the issued leaf, 2: the
// key is the leaf's, 4: the certificate's bytes are wrapped into a PEM block
// first, 8: so are the key's), then length-prefixed elements
// (LengthPrefixedWalk.h): the certificate, the key.
//
// Checked beyond the sanitizers: a certificate is re-issued only when the
// CA signed the old one, and then the new one is the CA's, for the same
// common name and the same key, and no CA itself; a refusal writes nothing.
// The CA's record is put back after each input.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "certtool/CertificateManagement.h"
#include "certtool/ClientCertificates.h"
#include "certtool/IssuedRecord.h"
#include "certtool/OpenSslCertificateProcessing.h"
#include "tests/fuzz/LengthPrefixedWalk.h"
#include "tests/fuzz/PemBlock.h"
#include "tests/support/TestFiles.h"

using namespace qxcertificate;

namespace
{
constexpr std::uint8_t FlagIssuedLeaf = 1;
constexpr std::uint8_t FlagLeafKey = 2;
constexpr std::uint8_t FlagCertificatePem = 4;
constexpr std::uint8_t FlagKeyPem = 8;

std::string g_top;
std::string g_out;
std::string g_leafCertificate;
std::string g_leafKey;
std::string g_record;
std::string g_recordPath;
std::shared_ptr<OpenSslCertificateProcessing> g_processing;
std::shared_ptr<CertificateManagement> g_management;
X509* g_ca = nullptr;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "keysmith_reissue_fuzz: %s\n", what);
    std::abort();
}

void WriteFile(const std::string& path, const std::string& content)
{
    FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0 || ::chmod(path.c_str(), 0600) != 0)
        std::abort();
}

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        std::abort();
    while (const dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

void ClearOutput()
{
    for (const std::string& name : Files(g_out))
        if (::unlink((g_out + "/" + name).c_str()) != 0)
            std::abort();
}

X509* ReadCertificate(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return certificate;
}

std::string CommonName(X509* certificate)
{
    X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    ASN1_STRING* data = index >= 0 ? X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)) : nullptr;
    unsigned char* utf8 = nullptr;
    const int length = data != nullptr ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
    std::string name = length >= 0 ? std::string(reinterpret_cast<char*>(utf8), length) : std::string();
    OPENSSL_free(utf8);
    return name;
}

// What a memory BIO holds; the BIO is freed.
std::string Contents(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

// The leaf's key and request, made here: the store signs the request.
void IssueLeaf()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_REQ* request = X509_REQ_new();
    X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(request), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("device"), -1, -1, 0);
    X509_REQ_set_pubkey(request, key);
    if (key == nullptr || X509_REQ_sign(request, key, EVP_sha256()) <= 0)
        std::abort();
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr || PEM_write_bio_X509_REQ(bio, request) != 1)
        std::abort();
    WriteFile(g_top + "/leaf.csr", Contents(bio));
    bio = BIO_new(BIO_s_mem());
    if (bio == nullptr || PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        std::abort();
    g_leafKey = Contents(bio);
    X509_REQ_free(request);
    EVP_PKEY_free(key);
    if (!CreateCertificateFromRequest(g_management, *g_processing, g_out, g_top + "/leaf.csr", "device"))
        Fail("the leaf was not issued");
    g_leafCertificate = testfiles::ReadFile(g_out + "/device.crt");
    ClearOutput();
}

void CheckReissued(X509* old)
{
    const std::vector<std::string> written = Files(g_out);
    if (written.size() != 1)
        Fail("a re-issue wrote other than one certificate");
    X509* fresh = ReadCertificate(testfiles::ReadFile(g_out + "/" + written[0]));
    if (fresh == nullptr)
        Fail("the re-issued certificate does not read");
    EVP_PKEY* caKey = X509_get0_pubkey(g_ca);
    if (old == nullptr || X509_verify(old, caKey) != 1)
        Fail("a certificate the CA did not sign was re-issued");
    if (X509_verify(fresh, caKey) != 1 || X509_check_issued(g_ca, fresh) != X509_V_OK)
        Fail("the re-issued certificate is not the CA's");
    if (CommonName(fresh) != CommonName(old) || written[0] != CommonName(old) + ".crt")
        Fail("the re-issued certificate has another common name");
    if (EVP_PKEY_eq(X509_get0_pubkey(fresh), X509_get0_pubkey(old)) != 1)
        Fail("the re-issued certificate is for another key");
    if (X509_check_ca(fresh) != 0)
        Fail("a client certificate was re-issued as a CA");
    X509_free(fresh);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The tool's messages go to the standard streams; libFuzzer's own lines
    // go to standard error through its own descriptor, kept apart.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    char folder[] = "/tmp/keysmith_reissue_fuzz.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        std::abort();
    g_top = folder;
    g_out = g_top + "/out";
    const std::string store = g_top + "/store";
    if (::mkdir(g_out.c_str(), 0700) != 0 || ::mkdir(store.c_str(), 0700) != 0 ||
        ::mkdir((g_top + "/in").c_str(), 0700) != 0)
        std::abort();
    g_processing = std::make_shared<OpenSslCertificateProcessing>();
    g_management = std::make_shared<CertificateManagement>(g_processing, store);
    if (!g_management->OpenStore())
        Fail("the store does not open");
    const auto ca = g_management->GetOrCreateCA({boost::posix_time::time_from_string("2020-01-01 00:00:00"),
                                                 boost::posix_time::time_from_string("2100-01-01 00:00:00")});
    if (!ca)
        Fail("no CA");
    g_ca = ReadCertificate(ca->GetCertificate());
    IssueLeaf();
    g_recordPath = store + "/" + Detail::IssuedRecord::FileName;
    g_record = testfiles::ReadFile(g_recordPath);
    std::atexit([] { (void)std::system(("rm -rf '" + g_top + "'").c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    std::vector<std::string> elements;
    qxfuzz::WalkLengthPrefixed(data + 1, size - 1,
                               [&elements](const std::uint8_t* element, std::size_t length)
                               {
                                   elements.emplace_back(reinterpret_cast<const char*>(element), length);
                                   return elements.size() < 2;
                               });
    elements.resize(2);
    const auto pem = [](const char* label, const std::string& bytes)
    { return qxfuzz::PemBlock(label, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); };
    const std::string certificate = (flags & FlagIssuedLeaf) != 0       ? g_leafCertificate
                                    : (flags & FlagCertificatePem) != 0 ? pem("CERTIFICATE", elements[0])
                                                                        : elements[0];
    const std::string key = (flags & FlagLeafKey) != 0  ? g_leafKey
                            : (flags & FlagKeyPem) != 0 ? pem("PRIVATE KEY", elements[1])
                                                        : elements[1];
    const std::string certificatePath = g_top + "/in/old.crt";
    const std::string keyPath = g_top + "/in/old.key";
    WriteFile(certificatePath, certificate);
    WriteFile(keyPath, key);
    X509* old = ReadCertificate(certificate);

    if (CreateCertificateFromCertificate(g_management, *g_processing, g_out, certificatePath, keyPath))
        CheckReissued(old);
    else if (!Files(g_out).empty())
        Fail("a refused re-issue wrote a file");

    X509_free(old);
    ClearOutput();
    if (testfiles::ReadFile(g_recordPath) != g_record)
        WriteFile(g_recordPath, g_record);
    return 0;
}

// Lays out a certificate store folder as arbitrary bytes describe it (what an
// interrupted run, a hand edit or a planted link may leave there), then lets
// keysmith put it right as every run does first (PairedFiles::Recover) and
// read and add to the CA's record. Nothing outside the folder may change,
// nothing that only an interrupted run leaves may stay when the repair says
// it succeeded, and a line the record took must be found again.
//
// Input: length-prefixed elements (LengthPrefixedWalk.h), one folder entry
// each: a byte for the kind (file, link out of the folder, folder, file of
// the record or, with the name byte's bit 0x20, bytes over the table of the
// record's index), a byte that picks the name, then the content.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "certtool/IssuedRecord.h"
#include "certtool/PairedFiles.h"
#include "certtool/PemText.h"
#include "certtool/RecordIndex.h"
#include "tests/fuzz/LengthPrefixedWalk.h"
#include "tests/support/TestFiles.h"

using namespace qxcertificate;

namespace
{
std::string g_top;
std::string g_store;
std::string g_outside;

const char* const kBases[] = {"QuorixAuthority", "Mqtt-Broker", "CmiClient", "x", ""};
const char* const kSuffixes[] = {".crt", ".key", ".key.new", ".crt.new", ".crt.next", ".tmp-1", ".1234", ""};

// A certificate of the CA's for the record's part (the fuzz job's leaf).
const char* const kCertificatePem = R"(-----BEGIN CERTIFICATE-----
MIIBIDCBxgIUO4Ft7UIUrR1kW5EVpXRqYygd38MwCgYIKoZIzj0EAwIwEjEQMA4G
A1UEAwwHZnV6ei1jYTAgFw0yNjEyMjQxOTI3NDZaGA8yMDk4MDMwMTE5Mjc0Nlow
ETEPMA0GA1UEAwwGZGV2aWNlMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAELYOx
p9JAlLAi5Pebz0PV3uHknB8KrJrLEJB5e7MuDLvSTPma497vnCYuHY4aX1qqsDdH
CLwnbYl9kJ0is9mGGDAKBggqhkjOPQQDAgNJADBGAiEA8EJRTlcxXMk5nrSWxhlt
yFkWOVCHwPlf5oJCqe3F9jcCIQCle12RiTKxKWPULnA0tDsahVvG1Sp/ogsPhCS9
Plxh/Q==
-----END CERTIFICATE-----
)";

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return; // a name given twice as two kinds
    if (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        std::abort();
    ::close(fd);
}

void RemoveTree(const std::string& path)
{
    struct stat info = {};
    if (::lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
    {
        if (DIR* folder = ::opendir(path.c_str()))
        {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(folder))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.emplace_back(entry->d_name);
            ::closedir(folder);
            for (const auto& name : names)
                RemoveTree(path + "/" + name);
        }
        ::rmdir(path.c_str());
        return;
    }
    ::unlink(path.c_str());
}

std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    return names;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    std::string top = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/keysmith_store_fuzz.XXXXXX";
    if (::mkdtemp(&top[0]) == nullptr)
        std::abort();
    g_top = top;
    g_store = top + "/certs";
    g_outside = top + "/outside";
    std::atexit([] { RemoveTree(g_top); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RemoveTree(g_store);
    if (::mkdir(g_store.c_str(), 0700) != 0)
        std::abort();
    WriteFile(g_outside, "outside\n", 0600);

    bool recordGiven = false;
    std::string indexSlots; // bytes written over the index's table at the end
    qxfuzz::WalkLengthPrefixed(data, size, [&](const std::uint8_t* element, std::size_t length) {
        if (length < 2)
            return true;
        const std::uint8_t kind = element[0] % 4;
        const std::uint8_t pick = element[1];
        std::string name = std::string(pick & 0x80 ? "." : "") + kBases[(pick >> 3) % 5] + kSuffixes[pick % 8];
        const std::string content(reinterpret_cast<const char*>(element + 2), length - 2);
        if (kind == 3 && (pick & 0x20))
        {
            indexSlots = content;
            return true;
        }
        if (kind == 3)
        {
            name = Detail::IssuedRecord::FileName;
            recordGiven = true;
        }
        if (name.empty())
            return true;
        const std::string path = g_store + "/" + name;
        switch (kind)
        {
        case 0:
        case 3:
            WriteFile(path, content, pick & 0x40 ? 0644 : 0600);
            break;
        case 1:
            ::symlink(pick & 0x40 ? g_outside.c_str() : content.c_str(), path.c_str());
            break;
        case 2:
            ::mkdir(path.c_str(), 0700);
            break;
        }
        return true;
    });

    std::ostringstream report;
    const bool repaired = Detail::PairedFiles::Recover(g_store, report);
    Check(testfiles::ReadFile(g_outside) == "outside\n");
    if (repaired)
    {
        for (const auto& name : Listing(g_store))
        {
            struct stat info = {};
            if (Detail::PairedFiles::IsLeftover(name) && ::lstat((g_store + "/" + name).c_str(), &info) == 0)
                Check(S_ISDIR(info.st_mode));
        }
    }

    // The record as it was left, mended and indexed as a run that may write
    // the store does first, then with one line more.
    Detail::IssuedRecord record(g_store);
    static const Detail::X509Ptr certificate = Detail::CertificateFromPem(kCertificatePem);
    Check(certificate != nullptr);
    const Status prepared = record.Prepare();
    Check(prepared || recordGiven);
    Detail::RecordEntry found;
    (void)record.Find(certificate.get(), found);
    (void)record.HoldsLines();
    (void)record.LatestEnd(found);
    Detail::RecordEntry entry;
    Check(Detail::IssuedRecord::Describe(certificate.get(), "job", entry));
    const Status added = record.Add({entry});
    if (added)
    {
        Check(record.Find(certificate.get(), found).IsOk());
        Check(found.fingerprint == entry.fingerprint && found.road == "job");
        const std::string text = testfiles::ReadFile(record.Path());
        Check(!text.empty() && text.back() == '\n');
        // An index whose table was damaged (its header still saying it is
        // current) misleads no look: each is checked against the record.
        if (!indexSlots.empty())
        {
            const int index = ::open((g_store + "/" + Detail::RecordIndex::FileName).c_str(), O_WRONLY | O_NOFOLLOW);
            if (index >= 0)
            {
                (void)!::pwrite(index, indexSlots.data(), indexSlots.size(), 256);
                ::close(index);
            }
            Check(record.Find(certificate.get(), found).IsOk());
            Check(found.fingerprint == entry.fingerprint && found.road == "job");
            Check(record.LatestEnd(found).IsOk());
            // And a line added to it after the damage is found as well.
            Detail::RecordEntry more = entry;
            more.fingerprint = "00:" + entry.fingerprint.substr(3);
            more.road = "reissue";
            if (record.Add({more}))
            {
                Check(record.Find(more.fingerprint, found).IsOk());
                Check(found.fingerprint == more.fingerprint && found.road == "reissue");
            }
        }
    }
    else
        Check(recordGiven || !added.Text().empty());
    Check(testfiles::ReadFile(g_outside) == "outside\n");
    return 0;
}

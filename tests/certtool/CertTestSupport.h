#pragma once

// Helpers shared by the certificate tests: temporary folders, files, and
// running the openssl command line (the independent reader of everything
// this tool writes).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <functional>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "certtool/ValidityWindow.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace certtest
{

// The shared temporary folder (tests/support/TestFiles.h).
using TempDir = testfiles::TempDir;

using testfiles::ReadFile;
using testfiles::WriteFile;

inline bool Exists(const std::string& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0;
}

inline unsigned Permissions(const std::string& path)
{
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return 0xFFFF;
    return info.st_mode & 07777;
}

// Single-quoted for sh.
inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
    {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

using CommandResult = qxpeers::RunResult;

// Runs a shell command with stdin from /dev/null (nothing may prompt), and
// returns its exit status, standard output and standard error.
inline CommandResult Shell(const std::string& command) { return qxpeers::RunShell(command); }

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// keysmith tells the reasons of a failure on lines of their own before the
// task's fixed text; true when text is the fixed text alone or ends with it
// after such lines.
inline bool EndsWithLines(const std::string& text, const std::string& end)
{
    if (end.empty() || text == end)
        return text == end;
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0 &&
           text[text.size() - end.size() - 1] == '\n';
}

// Public key of a certificate, request or private key, as openssl prints it.
inline std::string PublicKeyOfCertificate(const std::string& path)
{
    return Shell("openssl x509 -noout -pubkey -in " + Quote(path)).out;
}

// Signs a request with the openssl command line's "ca" command, valid from
// start to end (YYYYMMDDHHMMSSZ), with the extensions given as configuration
// lines; the CA is caCrt with caKey, or, when caCrt is empty, the request's
// own key (a self-signed certificate). Answers the command's result.
inline CommandResult SignWithOpenSslCa(const std::string& caCrt, const std::string& caKey, const std::string& csr,
                                       const std::string& out, const std::string& start, const std::string& end,
                                       const std::string& extensions)
{
    TempDir ca;
    WriteFile(ca.File("ca.cnf"), "[ca]\ndefault_ca=d\n[d]\ndatabase=" + ca.File("index.txt") +
                                     "\nnew_certs_dir=" + ca.Path() + "\nserial=" + ca.File("serial") +
                                     "\ndefault_md=sha256\npolicy=p\n[p]\ncommonName=supplied\n[x]\n" + extensions);
    WriteFile(ca.File("index.txt"), "");
    return Shell("openssl ca -batch -notext -rand_serial " +
                 (caCrt.empty() ? std::string("-selfsign") : "-cert " + Quote(caCrt)) + " -config " +
                 Quote(ca.File("ca.cnf")) + " -extensions x -preserveDN -keyfile " + Quote(caKey) + " -in " +
                 Quote(csr) + " -startdate " + start + " -enddate " + end + " -out " + Quote(out));
}

// Replaces the store's CA certificate by one over the same key and subject
// that was valid in 2001 only, made by the openssl command line (keysmith
// refuses an end date that has passed). Answers whether it worked.
inline bool ExpireCa(const std::string& store)
{
    TempDir ca;
    const std::string key = store + "/QuorixAuthority.key";
    return Shell("openssl req -new -key " + Quote(key) + " -subj /C=DE/CN=QuorixAuthority/O=QuorixGmbH -out " +
                 Quote(ca.File("ca.csr")))
                   .status == 0 &&
           SignWithOpenSslCa("", key, ca.File("ca.csr"), store + "/QuorixAuthority.crt", "20010101000000Z",
                             "20020101000000Z",
                             "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                             "subjectKeyIdentifier=hash\n")
                   .status == 0;
}

// A folder in the build tree that is filled once by make and then shared by
// every test process (ctest runs each test on its own, and 4096-bit CA keys
// are slow to make). The version text names what the content depends on, so
// a rebuilt program gets a fresh folder.
inline std::string CachedFolder(const std::string& name, const std::string& version,
                                const std::function<void(const std::string&)>& make)
{
    const std::string base = std::string(QX_BINARY_DIR) + "/tests/certtool/cache";
    ::mkdir(base.c_str(), 0700);
    const std::string folder = base + "/" + name + "-" + version;
    const int lock = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + folder);
    if (!Exists(folder + "/.done"))
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder);
        make(folder);
        WriteFile(folder + "/.done", "");
    }
    ::close(lock);
    return folder;
}

// Modification time and size of a file, as a cache version.
inline std::string FileVersion(const std::string& path)
{
    struct stat info = {};
    ::stat(path.c_str(), &info);
    return std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + "-" +
           std::to_string(info.st_size);
}

// A validity window of two UTC times "YYYY-MM-DD HH:MM:SS".
inline qxcertificate::ValidityWindow Window(const char* start, const char* end)
{
    return {boost::posix_time::time_from_string(start), boost::posix_time::time_from_string(end)};
}

} // namespace certtest

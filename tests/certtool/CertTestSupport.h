#pragma once

// Helpers shared by the certificate tests: temporary folders, files, and
// running the openssl command line (the independent reader of everything
// this tool writes).

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace certtest
{

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/keysmith-test-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // Folder text with a trailing '/', as the store and WriteCertificate use.
    std::string Folder() const { return m_path + "/"; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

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

struct CommandResult
{
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command with stdin from /dev/null (nothing may prompt), and
// returns its exit status, standard output and standard error.
inline CommandResult Shell(const std::string& command)
{
    TempDir capture;
    const std::string outFile = capture.File("out");
    const std::string errFile = capture.File("err");
    const std::string full = "( " + command + " ) </dev/null >" + Quote(outFile) + " 2>" +
                             Quote(errFile);
    const int raw = std::system(full.c_str());
    CommandResult result;
    result.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(outFile);
    result.err = ReadFile(errFile);
    return result;
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Public key of a certificate, request or private key, as openssl prints it.
inline std::string PublicKeyOfCertificate(const std::string& path)
{
    return Shell("openssl x509 -noout -pubkey -in " + Quote(path)).out;
}

} // namespace certtest

#pragma once

// Runs the keysmith program against a temporary certificate store.

#include <sstream>
#include <string>
#include <vector>

#include "CertTestSupport.h"

namespace certtest
{

inline std::string KeysmithPath()
{
    return std::string(QX_BINARY_DIR) + "/certtool/keysmith";
}

// Arguments are given as shell text (quote them with Quote).
inline CommandResult Keysmith(const std::string& store, const std::string& arguments)
{
    return Shell("KEYSMITH_STORE_DIR=" + Quote(store) + " " + Quote(KeysmithPath()) + " " +
                 arguments);
}

// A store with CA, broker and client certificate made by this build of
// keysmith, copied for each test that needs one. OtherDevicePath is a second
// such store, as another device has it: a CA of the same name and serial
// over another key.
class SharedStore
{
public:
    static const std::string& Path()
    {
        static const std::string path = Made("store");
        return path;
    }
    static const std::string& OtherDevicePath()
    {
        static const std::string path = Made("other-device-store");
        return path;
    }

private:
    static std::string Made(const std::string& name)
    {
        return CachedFolder(name, FileVersion(KeysmithPath()), [](const std::string& folder) {
            const auto result = Keysmith(folder, "--createAllCertificates");
            if (result.status != 0)
                throw std::runtime_error("keysmith --createAllCertificates failed: " + result.err);
        });
    }
};

// The CA's record of a store, and the line of a certificate in it (by its
// fingerprint as the openssl command line gives it); empty when none.
inline std::string RecordPath(const std::string& store) { return store + "/QuorixAuthority.issued"; }

inline std::string Fingerprint(const std::string& crt)
{
    const std::string shown = Shell("openssl x509 -noout -fingerprint -sha256 -in " + Quote(crt)).out;
    const auto at = shown.find('=');
    return at == std::string::npos ? std::string() : shown.substr(at + 1, shown.size() - at - 2);
}

inline std::vector<std::string> RecordFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); ; tab = line.find('\t', start))
    {
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

inline std::string RecordLineOf(const std::string& store, const std::string& crt)
{
    const std::string fingerprint = Fingerprint(crt);
    std::istringstream record(ReadFile(RecordPath(store)));
    std::string found;
    for (std::string line; std::getline(record, line);)
    {
        const auto fields = RecordFields(line);
        if (fields.size() > 1 && fields[1] == fingerprint)
            found = line;
    }
    return found;
}

// Rewrites the record without the lines of the certificate, or with field n
// of its lines set to value: what an operator does with an editor.
inline void EditRecord(const std::string& store, const std::string& crt, int field = -1,
                       const std::string& value = std::string())
{
    const std::string fingerprint = Fingerprint(crt);
    std::istringstream record(ReadFile(RecordPath(store)));
    std::string edited;
    for (std::string line; std::getline(record, line);)
    {
        auto fields = RecordFields(line);
        if (fields.size() > 1 && fields[1] == fingerprint)
        {
            if (field < 0)
                continue;
            fields[static_cast<std::size_t>(field)] = value;
            line.clear();
            for (const auto& f : fields)
                line += (line.empty() ? "" : "\t") + f;
        }
        edited += line + "\n";
    }
    WriteFile(RecordPath(store), edited);
}

// A job of a job file: renew crt over key, from notBefore to expiresAt.
inline std::string RenewalJob(const std::string& crt, const std::string& key,
                              const std::string& notBefore = "20300101T000000",
                              const std::string& expiresAt = "20310101T000000")
{
    return "{\"action\":\"renew\",\"certPath\":\"" + crt + "\",\"keyPath\":\"" + key + "\",\"notBefore\":\"" +
           notBefore + "\",\"expiresAt\":\"" + expiresAt + "\"}";
}

// Copies the certificate and the key of a store's entry into folder, as
// <as>.crt and <as>.key; answers the certificate's path.
inline std::string CopyEntry(const std::string& store, const std::string& name, const std::string& folder,
                             const std::string& as)
{
    Shell("cp " + Quote(store + "/" + name + ".crt") + " " + Quote(folder + "/" + as + ".crt") + " && cp " +
          Quote(store + "/" + name + ".key") + " " + Quote(folder + "/" + as + ".key"));
    return folder + "/" + as + ".crt";
}

inline void CopyStore(const std::string& to)
{
    Shell("cp -a " + Quote(SharedStore::Path()) + "/. " + Quote(to) + "/ && rm -f " +
          Quote(to + "/.done"));
}

} // namespace certtest

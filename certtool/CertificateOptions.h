#pragma once

#include <string>
#include <vector>

namespace qxcertificate
{

// What a request or certificate is issued with: keyUsage names as OpenSSL
// writes them ("digitalSignature", ...) and DNS names for subjectAltName.
// Filled by its maker right after construction, then only read.
class CertificateOptions
{
public:
    std::vector<std::string>& GetKeyUsages() { return m_keyUsages; }
    const std::vector<std::string>& GetKeyUsages() const { return m_keyUsages; }
    std::vector<std::string>& GetDnsNames() { return m_dnsNames; }
    const std::vector<std::string>& GetDnsNames() const { return m_dnsNames; }

    void AddKeyUsage(const std::string& keyUsage) { m_keyUsages.push_back(keyUsage); }
    void AddDnsName(const std::string& dnsName) { m_dnsNames.push_back(dnsName); }

    // extendedKeyUsage names as OpenSSL writes them ("clientAuth", ...); none
    // means no such extension.
    std::vector<std::string>& GetExtendedKeyUsages() { return m_extendedKeyUsages; }
    const std::vector<std::string>& GetExtendedKeyUsages() const { return m_extendedKeyUsages; }
    void AddExtendedKeyUsage(const std::string& usage) { m_extendedKeyUsages.push_back(usage); }

private:
    std::vector<std::string> m_keyUsages;
    std::vector<std::string> m_dnsNames;
    std::vector<std::string> m_extendedKeyUsages;
};

} // namespace qxcertificate

#pragma once

// The Debian mosquitto on free loopback ports, serving the broker certificate
// of a keysmith store and taking client certificates of the store's CA
// (tests/peers/broker/ctl.py: the certificate's common name is the user name,
// which may use its own tree /v1.0/<name>/#). Started by the constructor,
// stopped by the destructor.

#include <string>

#include "KeysmithRunner.h"
#include "tests/support/WaitUntil.h"

namespace certtest
{

inline bool HaveMosquitto()
{
    return Exists("/usr/sbin/mosquitto") && Exists("/usr/bin/mosquitto_pub");
}

class StoreBroker
{
public:
    explicit StoreBroker(const std::string& store)
    {
        Shell("cp " + Quote(store + "/QuorixAuthority.crt") + " " + Quote(pki.File("ca.crt")) + " && cp " +
              Quote(store + "/Mqtt-Broker.crt") + " " + Quote(pki.File("broker.crt")) + " && cp " +
              Quote(store + "/Mqtt-Broker.key") + " " + Quote(pki.File("broker.key")));
        // A free port can be taken by another process before the broker
        // binds it: then fresh ports are tried.
        std::string failure;
        for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt)
        {
            const auto started = Shell("/usr/bin/python3 " + Quote(Ctl()) + " start --dir " + Quote(dir.Path()) +
                                       " --pki " + Quote(pki.Path()));
            const std::string key = "\"main_port\": ";
            const auto at = started.out.find(key);
            if (started.status == 0 && at != std::string::npos)
                port_ = std::stoi(started.out.substr(at + key.size()));
            failure = started.err;
        }
        if (port_ == 0)
            throw std::runtime_error("mosquitto did not start: " + failure);
    }
    ~StoreBroker() { Shell("/usr/bin/python3 " + Quote(Ctl()) + " stop --dir " + Quote(dir.Path())); }
    StoreBroker(const StoreBroker&) = delete;
    StoreBroker& operator=(const StoreBroker&) = delete;

    int Port() const { return port_; }
    std::string Log() const { return ReadFile(dir.File("broker.log")); }
    // Waits, bounded, until the broker's log holds the text.
    bool WaitForLog(const std::string& text) const
    {
        return testwait::WaitUntil([&] { return Contains(Log(), text); }, std::chrono::seconds(20));
    }

    // Connects as "localhost" with a client certificate and publishes one
    // message with QoS 1 into the client's own tree.
    CommandResult Publish(const std::string& certificate, const std::string& key, const std::string& name) const
    {
        return Shell("timeout 20 mosquitto_pub -h localhost -p " + std::to_string(port_) + " --cafile " +
                     Quote(pki.File("ca.crt")) + " --cert " + Quote(certificate) + " --key " + Quote(key) +
                     " -q 1 -t " + Quote("/v1.0/" + name + "/probe") + " -m probe");
    }

    // A handshake of Python's ssl module with VERIFY_X509_STRICT, trusting
    // caFile, showing a client certificate.
    CommandResult StrictHandshake(const std::string& caFile, const std::string& certificate,
                                  const std::string& key) const
    {
        return Shell("/usr/bin/python3 " + Quote(std::string(QX_SOURCE_DIR) + "/tests/peers/strict_tls_client.py") +
                     " localhost " + std::to_string(port_) + " " + Quote(caFile) + " " + Quote(certificate) + " " +
                     Quote(key));
    }

private:
    static std::string Ctl() { return std::string(QX_SOURCE_DIR) + "/tests/peers/broker/ctl.py"; }

    TempDir pki;
    TempDir dir;
    int port_ = 0;
};

} // namespace certtest

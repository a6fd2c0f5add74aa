#pragma once
// A loopback port held by the test for as long as it needs the number: a
// socket bound to 127.0.0.1 with SO_REUSEADDR that never listens. While it is
// held, a connect to the port is refused as to a closed one, the kernel gives
// the port to no other socket's bind(0), and a peer that binds with
// SO_REUSEADDR itself (mosquitto, openssl s_server) can still listen on it
// and open it again after a restart. A port found by bind(0) and let go
// before use, by contrast, may be taken meanwhile by any process of the
// machine, which then answers in the peer's place.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qxpeers
{
class ReservedPort
{
public:
    // Throws, naming `who`, when the kernel gives no port.
    explicit ReservedPort(const std::string& who = "reserved port")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            const std::string reason = std::strerror(errno);
            if (fd_ >= 0)
                ::close(fd_);
            throw std::runtime_error(who + ": no loopback port to hold: " + reason);
        }
        port_ = ntohs(address.sin_port);
    }
    ~ReservedPort() { ::close(fd_); }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};
} // namespace qxpeers

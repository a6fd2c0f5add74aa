#pragma once
// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for peers
// that tests and benchmarks run in their own process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qxpeers
{
// The listening socket; its port goes to `port`. Throws, naming `who`, when
// the kernel gives none.
inline int ListenOnLoopback(std::uint16_t& port, const std::string& who)
{
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (listening >= 0)
            ::close(listening);
        throw std::runtime_error(who + ": no listening socket");
    }
    port = ntohs(address.sin_port);
    return listening;
}
} // namespace qxpeers

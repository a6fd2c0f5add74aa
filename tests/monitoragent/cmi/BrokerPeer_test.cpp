// The broker harness of tests/support/PeerHarness.h: its ports stay its own
// while the broker is stopped, so that what a client meets during an outage
// is a refused connect and, after the start, the same broker again, however
// many other processes take free ports meanwhile.

#include "tests/support/PeerHarness.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace
{
// errno of a plain bind to the loopback port (0 when it succeeded).
int BindError(int port)
{
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int error = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}
} // namespace

TEST(BrokerPeer, PortsStayTheBrokersWhileItIsStopped)
{
  qxpeers::Broker broker;
  const int ports[] = {broker.MainPort(), broker.ProvPort()};
  broker.Stop();
  for (const int port : ports) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(qxpeers::Listening(port));
    EXPECT_EQ(BindError(port), EADDRINUSE);
  }
  broker.Start();
  EXPECT_EQ(broker.MainPort(), ports[0]);
  EXPECT_EQ(broker.ProvPort(), ports[1]);
  for (const int port : ports)
    EXPECT_TRUE(qxpeers::Listening(port)) << port;
}

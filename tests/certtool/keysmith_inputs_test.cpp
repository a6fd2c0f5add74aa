#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "KeysmithRunner.h"

namespace
{

using certtest::Quote;
using certtest::TempDir;

// Inputs that are no regular files (a FIFO nobody writes to, a device) are
// refused at once: keysmith never waits on them, and never reports success.
TEST(KeysmithInputs, NonRegularInputsAreRefusedAtOnce)
{
    TempDir store;
    TempDir work;
    const std::string fifo = work.File("input");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string broker = certtest::SharedStore::Path() + "/Mqtt-Broker.crt";
    const std::string brokerKey = certtest::SharedStore::Path() + "/Mqtt-Broker.key";
    const std::string out = work.File("out");
    ASSERT_EQ(0, ::mkdir(out.c_str(), 0700));

    const std::string cases[] = {
        "--debug " + Quote(fifo),
        "--outPath " + Quote(out) + " --certRequest " + Quote(fifo) + " --commonName client-1",
        "--outPath " + Quote(out) + " --certificate " + Quote(broker) + " --certificatePrivKey " + Quote(fifo),
        "--outPath " + Quote(out) + " --certificate " + Quote(fifo) + " --certificatePrivKey " + Quote(brokerKey),
        "--getCertificateCN " + Quote(fifo),
        "--getCertificateCN /dev/zero",
    };
    for (const auto& arguments : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        // The outer time-out only bounds the test; the refusal must come long before it.
        const auto run = certtest::Shell("KEYSMITH_STORE_DIR=" + Quote(store.Path()) + " timeout 20 " +
                                         Quote(certtest::KeysmithPath()) + " " + arguments);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_NE(run.status, 124) << arguments << ": still waiting after 20 s";
        EXPECT_NE(run.status, 0) << arguments;
        EXPECT_LT(took, std::chrono::seconds(10)) << arguments;
        EXPECT_EQ("", certtest::Shell("ls -A " + Quote(out)).out) << arguments;
    }
    const auto result =
        certtest::Shell("timeout 20 " + Quote(certtest::KeysmithPath()) + " --getCertificateCN " + Quote(fifo));
    EXPECT_EQ(result.status, 1);
    // The reason comes on a line of its own before the tool's message.
    EXPECT_TRUE(certtest::EndsWithLines(result.err, "Error getting common name\n")) << result.err;
}

} // namespace

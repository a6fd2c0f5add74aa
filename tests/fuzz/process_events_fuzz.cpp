// Reads arbitrary bytes as one datagram of the kernel's process connector.
// Every report must name a process id above 0 (and a maker of 0 or above), and no more reports come out
// than the datagram has room for messages.
#include "monitoragent/ProcessEvents.h"

#include <linux/connector.h>
#include <linux/netlink.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of its own size, so that a read past the end is seen.
    const std::vector<char> datagram(data, data + size);
    size_t reports = 0;
    ProcessEvents::Parse(datagram.data(), datagram.size(),
                         [&](const IProcessEvents::Report& report)
                         {
                             if (report.pid <= 0 || report.parent < 0)
                                 std::abort();
                             ++reports;
                         });
    if (reports > size / NLMSG_LENGTH(sizeof(cn_msg)))
        std::abort();
    return 0;
}

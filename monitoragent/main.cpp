#include "monitoragent/AgentMain.h"

#include <malloc.h>

int main(int argc, char* argv[])
{
    // Every thread of the agent (logger, signal watcher, one per sensor, the
    // library's network and renewal threads) allocates a little and then
    // mostly sleeps; glibc would give each of them an arena of its own, with
    // its own touched pages. One arena is enough: contention on it is
    // nothing at one sample per sensor and second, and the resident memory
    // of a device agent matters more.
    ::mallopt(M_ARENA_MAX, 1);
    return AgentMain::Run(argc, argv);
}

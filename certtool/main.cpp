#include <csignal>

#include "certtool/CertificateTool.h"
#include "foundation/system/KernelCore.h"

int main(int argc, char* argv[])
{
    // A run holds private keys, the CA's among them, from its first task on,
    // and has no crash handler of its own: a crash must not leave them in a
    // core of the kernel's.
    qxhelper::KernelCore::Forbid();
    // A closed output pipe must show as a failed write, not kill the run
    // half-way through writing the store.
    std::signal(SIGPIPE, SIG_IGN);
    return qxcertificate::RunCertificateTool(argc, argv);
}

#include <csignal>

#include "certtool/CertificateTool.h"

int main(int argc, char* argv[])
{
    // A closed output pipe must show as a failed write, not kill the run
    // half-way through writing the store.
    std::signal(SIGPIPE, SIG_IGN);
    return qxcertificate::RunCertificateTool(argc, argv);
}

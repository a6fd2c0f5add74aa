#pragma once

#include <ostream>

namespace qxcertificate
{

// Exit statuses of keysmith.
enum ExitStatus : int
{
    ExitSuccess = 0,
    ExitUsage = 1,          // option error, no outPath, or no common name found
    ExitEmptyOutPath = 2,
    ExitBadValidity = 3,    // start/end that do not convert or end before start
    ExitOperationFailed = 4 // the chosen task reported a failure
};

// The whole program: parses the command line, runs the first matching task
// and answers the exit status.
int RunCertificateTool(int argc, const char* const argv[]);

void PrintUsage(std::ostream& out);

} // namespace qxcertificate

#pragma once

#include <string>

namespace qxhelper
{

// Crash dumps: on a fatal signal the process writes a core file (at most
// 5 MiB, and never more than the core size limit) and a text file with the
// stack of the faulting thread into the installation's "logfiles/" folder,
// or the user's log folder, whichever is this user's own and closed to
// everyone else (the package links logfiles/ to /var/crash/quorix/), named
//   <exe>_<code>_<version>_<YYYY-MM-DD-HHMMSS>.amd64.core / .stack
// All names are prepared at start-up; the handler only stamps the time.
void InitializeCrashDumpFolder(const std::string& versionText, const std::string& productCode, bool allowUserFolders);
void SetCrashDumpProductCode(const std::string& code);
// Called when a password or key enters the process: from then on a core
// file holds no writable memory (see CoreWriter::LeaveOutWritableMemory),
// and the kernel writes no core of its own (KernelCore::Forbid). Memory
// marked MADV_DONTDUMP (SecretMemory) never goes into a core file.
void SetCrashDumpHoldsSecrets();
bool CrashDumpHoldsSecrets();
// Signal context; writes no core file when the core size limit is 0. Answers whether the core file was written.
bool WriteCrashDump(int signalNumber = 0, const void* machineContext = nullptr);
// Keeps the five newest core and stack files of this executable.
void DeleteOldDumps(bool allowUserFolders);

// The prepared paths (empty when nothing was prepared).
std::string GetCrashDumpCorePath();
std::string GetCrashDumpStackPath();

constexpr unsigned long MaxCoreFileBytes = 5242880;
constexpr int KeptDumpsPerKind = 5;

namespace Detail
{
// Prunes one kind of dump in folder; answers how many there were.
int PruneDumps(const std::string& folder, const std::string& executableName, const std::string& extension);
// The folder dumps go to, empty when none is writable.
std::string ChooseDumpFolder(bool allowUserFolders);
} // namespace Detail

} // namespace qxhelper

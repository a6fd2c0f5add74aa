// A program with the configuration tool's start-up sequence, run by the
// runtime tests as a separate process (copied to a private installation
// folder and named "halyard") when they need real signals and crashes.
//
//   runtime_child <root> segv|abort|prune|term|names|paths [code] [new code]
//   runtime_child <root> segv-nocore|secret-plain|secret-held|secret-dontdump|secret-memory
//
// <root> takes the place of the machine's /var, /run and /tmp. The crashing
// modes allow an 8 MiB core (segv-nocore: none) and work in <root>, where
// the kernel's own core file lands if its pattern names one. The secret
// modes print a password and a session key in hex, then crash holding them;
// they allow cores of any size, or of RUNTIME_CHILD_CORE_LIMIT bytes, and
// print "dumpable <flag>" as the process ends.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/Log.h"
#include "foundation/system/CrashDump.h"
#include "foundation/system/ExitRequest.h"
#include "foundation/system/ProgramPaths.h"
#include "foundation/system/SecretMemory.h"
#include "foundation/system/SignalHandlers.h"
#include "foundation/version/Flavour.h"
#include "tests/support/Hex.h"

namespace
{
// Kept out of line so that the crash shows up under this name in a backtrace.
__attribute__((noinline, no_sanitize("undefined"))) void CrashByNullPointer()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 42;
}
void AllowCores(rlim_t bytes)
{
    // The address sanitizer lowers the limit to 0 as the program starts.
    struct rlimit limit = {};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max < bytes ? limit.rlim_max : bytes;
    ::setrlimit(RLIMIT_CORE, &limit);
}

// Made at run time, so that the bytes are nowhere in the program's file.
void MakeSecret(unsigned char* out, std::size_t length, unsigned salt)
{
    unsigned state = static_cast<unsigned>(::getpid()) * 2654435761u + salt;
    for (std::size_t i = 0; i < length; ++i)
    {
        state = state * 1103515245u + 12345u;
        out[i] = static_cast<unsigned char>('!' + (state >> 16) % 90);
    }
}

void PrintHex(const unsigned char* data, std::size_t length)
{
    std::printf("%s\n", qxpeers::BytesToHex(data, length).c_str());
}

rlim_t SecretCoreLimit()
{
    const char* limit = std::getenv("RUNTIME_CHILD_CORE_LIMIT");
    return limit ? static_cast<rlim_t>(std::strtoull(limit, nullptr, 10)) : RLIM_INFINITY;
}

// Whether the kernel would write a core as the process ends, told after the
// tool's own dump.
void PrintDumpable()
{
    char line[] = "dumpable ?\n";
    line[9] = static_cast<char>('0' + ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    ssize_t written = ::write(STDOUT_FILENO, line, sizeof line - 1);
    (void)written;
}

// The secret modes: a password of 24 and a session key of 32 bytes, in the
// heap and on the stack as a sign-in leaves them, in a page marked
// MADV_DONTDUMP, or in the tool's memory for secrets. The secrets are made
// where they stay: a copy would leave them in a vector register, which the
// signal frame keeps on the stack.
[[noreturn]] void CrashHoldingSecrets(const std::string& mode)
{
    constexpr std::size_t PasswordLength = 24;
    constexpr std::size_t KeyLength = 32;
    unsigned char* page =
        static_cast<unsigned char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (page == MAP_FAILED)
        std::exit(3);
    if (mode == "secret-dontdump")
        ::madvise(page, 4096, MADV_DONTDUMP);
    unsigned char* passwordAt = page;
    unsigned char* keyAt = page + 64;
    qxhelper::SecretString secretPassword;
    qxhelper::ByteArrayTuple secretKey;
    if (mode == "secret-memory")
    {
        secretPassword = qxhelper::MakeSecretString(std::string_view(), PasswordLength);
        secretPassword.resize(PasswordLength);
        secretKey = qxhelper::SecretMemory::CreateTuple(KeyLength);
        passwordAt = reinterpret_cast<unsigned char*>(&secretPassword[0]);
        keyAt = std::get<1>(secretKey).get();
    }
    MakeSecret(passwordAt, PasswordLength, 1);
    MakeSecret(keyAt, KeyLength, 2);
    PrintHex(passwordAt, PasswordLength);
    PrintHex(keyAt, KeyLength);
    std::fflush(stdout);
    qxhelper::SetFatalSignalCleanup(&PrintDumpable);
    std::string password;
    std::vector<unsigned char> key;
    unsigned char onStack[PasswordLength + KeyLength];
    if (mode == "secret-plain" || mode == "secret-held")
    {
        password.assign(reinterpret_cast<const char*>(page), PasswordLength);
        key.assign(page + 64, page + 64 + KeyLength);
        std::memcpy(onStack, password.data(), PasswordLength);
        std::memcpy(onStack + PasswordLength, key.data(), KeyLength);
    }
    if (mode != "secret-dontdump")
        ::munmap(page, 4096);
    if (mode == "secret-held")
        qxhelper::SetCrashDumpHoldsSecrets();
    asm volatile(""
                 :
                 : "r"(password.data()), "r"(key.data()), "r"(onStack), "r"(secretPassword.data()),
                   "r"(std::get<1>(secretKey).get())
                 : "memory");
    CrashByNullPointer();
    std::abort();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[2];
    const std::string code = argc > 3 ? argv[3] : "HY";
    qxhelper::Detail::SetSystemRootPrefix(argv[1]);
    qxhelper::SetApplicationName(L"halyard");
    qxhelper::SetLogLevel(50);
    qxhelper::InitializeCrashDumpFolder("14.1.75", code, false);
    qxhelper::InstallSignalHandlers();
    qxhelper::DeleteOldDumps(false);
    qxversion::SetFlavour(29);
    qxhelper::SetLoggingEnabled(true);

    if (mode == "names")
    {
        if (argc > 4)
            qxhelper::SetCrashDumpProductCode(argv[4]);
        std::printf("%s\n%s\n", qxhelper::GetCrashDumpCorePath().c_str(), qxhelper::GetCrashDumpStackPath().c_str());
        return 0;
    }
    if (mode == "paths")
    {
        std::printf("%s\n%s\n%s\n%s\n%s\n", qxhelper::GetExecutableName().c_str(),
                    qxhelper::GetProgramFolder().c_str(), qxhelper::GetInstallFolder().c_str(),
                    qxhelper::GetResourceFolder().c_str(), qxhelper::GetInstallGlobalConfigFilePath().c_str());
        return 0;
    }
    if (mode == "segv" || mode == "abort" || mode.rfind("secret-", 0) == 0 || mode == "segv-nocore")
    {
        if (::chdir(argv[1]) != 0)
            return 3;
        AllowCores(mode == "segv-nocore" ? 0 : mode.rfind("secret-", 0) == 0 ? SecretCoreLimit() : 8u << 20);
    }
    if (mode == "segv" || mode == "segv-nocore")
        CrashByNullPointer();
    if (mode.rfind("secret-", 0) == 0)
        CrashHoldingSecrets(mode);
    if (mode == "abort")
        std::abort();
    if (mode == "term")
    {
        std::printf("ready\n");
        std::fflush(stdout);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!qxhelper::IsApplicationExitRequested())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return 77;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return qxhelper::GetApplicationExitCode();
    }
    return mode == "prune" ? 0 : 2;
}

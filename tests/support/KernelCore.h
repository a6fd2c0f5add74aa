#pragma once

// What the kernel does with the core of a child that a signal ends: the
// machine's core pattern, a child set up so that the kernel would write one,
// and the files that hold a secret afterwards.

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/TestFiles.h"

namespace testcore
{

// /proc/sys/kernel/core_pattern without its line end.
inline std::string Pattern()
{
    std::string pattern = testfiles::ReadFile("/proc/sys/kernel/core_pattern");
    while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == '\0'))
        pattern.pop_back();
    return pattern;
}

// A pattern that pipes cores to a collector: what it got, no test can read.
inline bool PatternPipes() { return !Pattern().empty() && Pattern()[0] == '|'; }

// A file name without a folder: the kernel writes into the working folder of
// the process it ends, where a test can look.
inline bool PatternIsLocalFile()
{
    const std::string pattern = Pattern();
    return !pattern.empty() && pattern[0] != '|' && pattern.find('/') == std::string::npos;
}

// What a test tells about the pattern it ran under, for its output.
inline std::string PatternNote()
{
    if (PatternPipes())
        return "the core pattern pipes to a collector (" + Pattern() +
               "): only the kernel's refusal to dump is checked, not what a collector got";
    if (!PatternIsLocalFile())
        return "the core pattern writes elsewhere (" + Pattern() + "): only the kernel's refusal to dump is checked";
    return "the core pattern writes \"" + Pattern() + "\" into the working folder";
}

// Run in a child before exec: cores of any size, as far as the hard limit
// (or root) allows, and the address sanitizer of a test build told neither
// to lower the limit again as the program starts nor to catch SIGSEGV itself,
// so that what a release build does with a crash decides.
inline void AllowCoresInChild()
{
    struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &limit) != 0)
    {
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
    }
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string allowing = std::string(options ? options : "") + ":disable_coredump=0:handle_segv=0";
    ::setenv("ASAN_OPTIONS", allowing.c_str(), 1);
}

// The regular files below folder, at any depth, that contain any of the
// secrets; each file is read once, straight into memory.
inline std::vector<std::string> FilesHolding(const std::string& folder, const std::vector<std::string>& secrets)
{
    std::vector<std::string> holding;
    std::error_code error;
    std::string content;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if (!it->is_regular_file(error))
            continue;
        std::FILE* file = std::fopen(it->path().c_str(), "rb");
        if (!file)
            continue;
        content.resize(static_cast<std::size_t>(it->file_size(error)));
        content.resize(std::fread(&content[0], 1, content.size(), file));
        std::fclose(file);
        for (const std::string& secret : secrets)
            if (content.find(secret) != std::string::npos)
            {
                holding.push_back(it->path().string());
                break;
            }
    }
    return holding;
}

// The regular files right in folder: in a working folder that held only
// folders before the child ran, what a local pattern left.
inline std::vector<std::string> KernelCores(const std::string& folder)
{
    std::vector<std::string> cores;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            cores.push_back(it->path().string());
    return cores;
}

// The VmFlags of the mapping that holds the address, from /proc/self/smaps,
// with a blank on either side of each flag.
inline std::string VmFlagsAt(const void* at)
{
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line))
    {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> start >> dash >> end && dash == '-')
            inside = address >= start && address < end;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8) + " ";
    }
    return std::string();
}

// Whether the address lies in memory marked MADV_DONTDUMP, which no core
// file holds.
inline bool LeftOutOfCores(const void* at) { return VmFlagsAt(at).find(" dd ") != std::string::npos; }

} // namespace testcore

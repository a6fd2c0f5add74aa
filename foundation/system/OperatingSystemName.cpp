/*
 * Builds a short name of the Linux distribution from text files below /etc. ReadValueFromFile
 * picks one line out of a file and cleans it; GetOperatingSystemName tries the files in a fixed
 * order until one gives a name, then puts "Lx " before it. A name over the limit goes through two
 * tables in ShortenOnce, abbreviations before removals, and what is still too long is cut. The
 * paths pass through Detail::SystemPath, so a root prefix set there redirects the reads.
 */
#include "foundation/system/OperatingSystemName.h"

#include <cstdio>
#include <cstring>

#include "foundation/system/ProgramPaths.h"
#include "foundation/text/TextConversion.h"

namespace qxhelper
{
namespace
{
// Counts the leading "Lx " too, which leaves 17 bytes for the name itself.
constexpr std::size_t MaxNameBytes = 20;

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// One walk over the table: each row replaces its first occurrence, and the
// walk stops as soon as the name is short enough.
void ShortenOnce(std::string& name, const char* const (*rows)[2], std::size_t count)
{
    for (std::size_t i = 0; i < count && name.size() > MaxNameBytes; ++i)
    {
        const auto at = name.find(rows[i][0]);
        if (at != std::string::npos)
            name.replace(at, std::strlen(rows[i][0]), rows[i][1]);
    }
}
} // namespace

std::string ReadValueFromFile(const std::string& path, const std::string& prefix)
{
    // The "e" closes the descriptor on exec, so programs started meanwhile do not inherit it.
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return std::string();
    std::string value;
    bool found = false;
    char line[255];
    while (std::fgets(line, sizeof(line), file))
    {
        const std::string text(line);
        if (prefix.empty() || text.compare(0, prefix.size(), prefix) == 0)
        {
            value = text.substr(prefix.size());
            found = true;
            break;
        }
    }
    std::fclose(file);
    if (!found)
        return std::string();
    std::string cleaned;
    for (char c : value)
        if (c != '\n' && c != '"' && c != '(' && c != ')' && c != '\\')
            cleaned += c;
    return cleaned;
}

std::wstring GetOperatingSystemName()
{
    const std::string issue = ReadValueFromFile(Detail::SystemPath("/etc/issue"), "");
    const std::string release = ReadValueFromFile(Detail::SystemPath("/etc/os-release"), "PRETTY_NAME=");
    std::string name;
    // The issue text wins over os-release only for these two systems; otherwise it serves when
    // os-release gives nothing.
    if (!release.empty())
        name = (StartsWith(issue, "LiMux") || StartsWith(issue, "Linux Mint")) ? issue : release;
    else
        name = issue;
    if (name.empty())
    {
        name = ReadValueFromFile(Detail::SystemPath("/etc/debian_version"), "");
        if (!name.empty())
            name = "Debian Version " + name;
    }
    if (name.empty())
        name = ReadValueFromFile(Detail::SystemPath("/etc/system-release"), "");
    if (name.empty())
        name = ReadValueFromFile(Detail::SystemPath("/etc/SuSE-release"), "");
    // When none of the files gives a name, the result is "Lx i:".
    if (name.empty())
        name = "i:" + issue;
    name = "Lx " + name;

    // Longer phrases stand before their parts: with "SUSE Linux Enterprise" first, "SUSE Linux
    // Enterprise Server" would become "SLE Server" instead of "SLES".
    static const char* const abbreviations[][2] = {
        {"Red Hat Enterprise Linux", "RHEL"},
        {"SUSE Linux Enterprise Desktop", "SLED"},
        {"SUSE Linux Enterprise Server", "SLES"},
        {"SUSE Linux Enterprise", "SLE"},
        {"Enterprise ", "ep"},
        {"Desktop", "dt"},
        {"Client", "cl"},
        {"Server", "sv"},
        {"Basisclient", "bc"},
    };
    static const char* const removals[][2] = {
        {"GNU/Linux ", ""}, {"Linux ", ""},    {"-release", ""}, {"release ", ""},
        {"Release ", ""},   {"-version", ""}, {"-Version", ""}, {"version Version ", ""},
    };
    ShortenOnce(name, abbreviations, sizeof(abbreviations) / sizeof(abbreviations[0]));
    // "Lx Debian GNU/Linux 12 bookworm" (31 bytes) loses "GNU/Linux " here, and the 21 bytes left
    // are then cut to "Lx Debian 12 bookwor".
    ShortenOnce(name, removals, sizeof(removals) / sizeof(removals[0]));
    if (name.size() > MaxNameBytes)
        name.resize(MaxNameBytes);
    return qxstd::FromUtf8(name);
}

} // namespace qxhelper

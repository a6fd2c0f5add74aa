#pragma once

// Helpers shared by the settings tests: private temporary folders, whole-file
// reads and writes, running the python and openssl peers, and a view of the
// log file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "foundation/logging/Log.h"
#include "foundation/logging/Logger.h"
#include "foundation/text/TextConversion.h"
#include "settings/core/SettingsDomainBase.h"

namespace qxhelper
{
// Lets the test macros show a setting value.
inline void PrintTo(const PropertyValue& value, std::ostream* out)
{
    *out << "[" << value.which() << "] " << qxstd::ToUtf8(SettingsDomainBase::ValueText(value));
}
} // namespace qxhelper

namespace settingstest
{

class TempDir
{
public:
    TempDir()
    {
        char pattern[] = "/tmp/qx-settings-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = made;
    }
    ~TempDir()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::wstring WFile(const std::string& name) const { return qxstd::FromUtf8(File(name)); }

private:
    std::string m_path;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool Exists(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

inline mode_t PermissionBits(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Names of the entries of a folder, sorted.
inline std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs a shell command; returns its exit status and its standard output.
inline int RunCommand(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    const int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string PeerPath(const std::string& script)
{
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source != nullptr ? source : QX_SOURCE_DIR) + "/tests/peers/" + script;
}

// The process log, written to a private folder; tests look at what was
// logged since their last Mark().
class LogView
{
public:
    LogView()
    {
        qxhelper::SetLogDirectory(qxstd::FromUtf8(m_dir.Path() + "/"));
        qxhelper::SetLogLevel(0);
        qxhelper::SetLoggingEnabled(true);
        Mark();
    }
    ~LogView() { qxhelper::SetLoggingEnabled(false); }

    void Mark() { m_offset = ReadAll().size(); }
    std::string Since() const
    {
        const std::string all = ReadAll();
        return all.size() > m_offset ? all.substr(m_offset) : std::string();
    }
    bool Contains(const std::string& text) const { return Since().find(text) != std::string::npos; }
    std::size_t Count(const std::string& text) const
    {
        const std::string since = Since();
        std::size_t count = 0;
        for (std::size_t at = since.find(text); at != std::string::npos; at = since.find(text, at + 1))
            ++count;
        return count;
    }

private:
    std::string ReadAll() const
    {
        std::string all;
        for (const std::string& name : FolderEntries(m_dir.Path()))
            all += ReadFile(m_dir.File(name));
        return all;
    }

    TempDir m_dir;
    std::size_t m_offset = 0;
};

} // namespace settingstest

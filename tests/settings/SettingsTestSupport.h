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

#include "foundation/logfile/Logger.h"
#include "foundation/logging/Log.h"
#include "foundation/text/TextConversion.h"
#include "settings/core/SettingsDomainBase.h"
#include "settings/storage/CStorageTextfile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramIdentityScope.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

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

// The shared temporary folder, with the wide paths the settings take.
class TempDir : public testfiles::TempDir
{
public:
    TempDir() : testfiles::TempDir("qx-settings") {}
    std::wstring WFile(const std::string& name) const { return qxstd::FromUtf8(File(name)); }
};

using testfiles::ReadFile;
using testfiles::WriteFile;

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
    auto run = qxpeers::RunShell(command, std::string(), qxpeers::Stderr::Shown);
    if (output != nullptr)
        *output = std::move(run.out);
    return run.status;
}

inline std::string PeerPath(const std::string& script)
{
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source != nullptr ? source : QX_SOURCE_DIR) + "/tests/peers/" + script;
}

// The process log, written to a private folder; tests look at what was
// logged since their last Mark().
using LogView = qxtestlog::LogCapture;

// Machine (global.conf) and user (client.conf) settings files in a private
// folder for the length of one test, with the log watched.
class TextfileSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qxhelper::CStorageTextfile::SetFilePathForKind(1, m_dir.WFile("global.conf"));
        qxhelper::CStorageTextfile::SetFilePathForKind(2, m_dir.WFile("client.conf"));
    }
    void TearDown() override
    {
        qxhelper::CStorageTextfile::SetFilePathForKind(1, L"");
        qxhelper::CStorageTextfile::SetFilePathForKind(2, L"");
    }

    std::string Machine() const { return ReadFile(m_dir.File("global.conf")); }
    std::string User() const { return ReadFile(m_dir.File("client.conf")); }

    TempDir m_dir;
    LogView m_log;
};

} // namespace settingstest

#pragma once

// File helpers that the test folders share: private temporary folders and
// whole-file reads and writes, byte for byte.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testfiles
{

// Makes a fresh folder from a mkdtemp pattern ("/tmp/name-XXXXXX"); answers
// its path, or an empty text when it could not be made.
inline std::string MakeTempDir(const std::string& pattern)
{
    std::string name = pattern;
    const char* made = ::mkdtemp(&name[0]);
    return made != nullptr ? std::string(made) : std::string();
}

// The whole content; empty when the file cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the file's content with exactly these bytes.
inline void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A private folder below /tmp for one test or one test program, removed with
// everything in it when the object goes. Throws std::runtime_error when the
// folder cannot be made, so that no test writes into a shared place instead.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "qxtest")
    {
        m_path = MakeTempDir("/tmp/" + prefix + "-XXXXXX");
        if (m_path.empty())
            throw std::runtime_error("cannot make a temporary folder for " + prefix);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // The path with a trailing '/', for code that takes a folder that way.
    std::string Folder() const { return m_path + "/"; }
    // The path of an entry below the folder (made or not).
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }
    // Makes a folder (and its parents) below this one; answers its path.
    std::string MakeDir(const std::string& relative) const
    {
        std::filesystem::create_directories(File(relative));
        return File(relative);
    }

private:
    std::string m_path;
};

} // namespace testfiles

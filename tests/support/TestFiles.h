#pragma once

// File helpers that the test folders share: private temporary folders and
// whole-file reads and writes, byte for byte.

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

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

} // namespace testfiles

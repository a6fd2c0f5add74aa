#pragma once

// Helpers shared by the crypto tests: hex, byte-array construction and
// running the independent peers (openssl, python3) on files in a temp folder.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/text/ByteArrayTuple.h"
#include "tests/support/Hex.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

namespace cryptotest
{

using Bytes = std::vector<std::uint8_t>;

inline std::string Hex(const std::uint8_t* data, std::size_t size) { return qxpeers::BytesToHex(data, size); }

inline std::string Hex(const Bytes& b) { return qxpeers::BytesToHex(b); }

inline Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline Bytes ToBytes(const qxhelper::ByteArrayTuple& t)
{
    const std::uint8_t* p = std::get<1>(t).get();
    return p ? Bytes(p, p + std::get<0>(t)) : Bytes();
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline qxhelper::ByteArrayTuple Tuple(const Bytes& b)
{
    return qxhelper::CreateByteArrayTupleCopy(b.data(), b.size());
}

inline qxhelper::ByteArrayTuple Tuple(const std::string& s)
{
    return qxhelper::CreateByteArrayTupleCopy(s.data(), s.size());
}

inline std::string Hex(const qxhelper::ByteArrayTuple& t) { return Hex(ToBytes(t)); }

// A private temp folder for one test program, removed at exit.
inline testfiles::TempDir& Temp()
{
    static testfiles::TempDir dir("qxcrypto");
    return dir;
}

inline void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ToolResult
{
    int status = -1;
    Bytes output;
};

// Runs a shell command with the given bytes on stdin; collects stdout.
inline ToolResult RunTool(const std::string& command, const Bytes& input = Bytes())
{
    const auto run = qxpeers::RunShell(command, std::string(input.begin(), input.end()));
    ToolResult result;
    result.status = run.status;
    result.output = Bytes(run.out.begin(), run.out.end());
    return result;
}

inline std::string PeerScript(const std::string& name)
{
    const char* source = std::getenv("QX_SOURCE_DIR");
    return std::string(source ? source : QX_SOURCE_DIR) + "/tests/peers/" + name;
}

// Runs one of our python peers with /usr/bin/python3 (Debian's modules).
inline ToolResult RunPython(const std::string& script, const std::string& args, const Bytes& input = Bytes())
{
    return RunTool("/usr/bin/python3 '" + PeerScript(script) + "' " + args, input);
}

inline std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A text sealed under one key does not open under eight others: a wrong key
// almost always leaves an invalid padding (about one in 256 passes that check
// and gives garbage), refused with the cipher's text and the library's own in
// quotes. open(i) tries the i-th other key and answers the refusal's text, or
// nothing when the text opened.
inline void ExpectRefusedUnderOtherKeys(const std::function<std::optional<std::string>(int)>& open)
{
    int refused = 0;
    for (int i = 0; i < 8; ++i)
    {
        if (const std::optional<std::string> text = open(i))
        {
            ++refused;
            EXPECT_EQ(text->rfind("StoredDataCipherAES: Invalid Ciphertext, error: \"", 0), 0u) << *text;
        }
    }
    EXPECT_GE(refused, 6);
}

inline std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace cryptotest

inline cryptotest::Bytes operator+(cryptotest::Bytes a, const cryptotest::Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

#pragma once

// Looks through captured log lines for secrets: session blobs, key blobs,
// wrapped keys, encrypted passwords, account records. A test registers the
// bytes that must never be logged (directly, or as the parameters of a
// command it sent or received) and then asks whether any line holds one.
//
// A line counts as leaking when it holds a stretch of a secret, not only the
// whole of it: a log site that prints the first bytes of a blob leaks too.
// Every stretch of kWindow bytes (the whole secret when shorter) is looked
// for raw (also each byte widened to one character, as a byte string copied
// into a wide string comes out) and as hex text: lower or upper case, run together or with one
// space, colon or dash between the bytes. Stretches of too few distinct byte
// values (runs of zeros, padding) are skipped, since they stand in ordinary
// lines by chance; secrets shorter than kMinimum bytes are refused outright,
// for the same reason.
//
//   qxtestlog::SecretLogScan scan;
//   scan.AddCommandParams("sent add-buddy", sender->sent[0].command, {35, 89, 93});
//   EXPECT_TRUE(scan.Check(capture.Lines()));

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/commands/BCommand.h"
#include "foundation/text/ByteArrayTuple.h"
#include "tests/support/Hex.h"

namespace qxtestlog
{

class SecretLogScan
{
public:
    // Shorter secrets cannot be told from chance matches.
    static constexpr std::size_t kMinimum = 6;
    static constexpr std::size_t kWindow = 12;
    static constexpr std::size_t kMinimumDistinct = 4;

    struct Finding
    {
        std::string label;
        std::size_t line = 0; // 0-based index into the scanned lines
        std::string form;     // "raw" or the hex form that matched
    };

    // False (and nothing kept) for a secret shorter than kMinimum.
    bool AddBytes(const std::string& label, const std::string& bytes)
    {
        if (bytes.size() < kMinimum)
            return false;
        m_secrets.push_back({label, bytes});
        return true;
    }
    bool AddBytes(const std::string& label, const qxhelper::ByteArrayTuple& bytes)
    {
        const std::uint64_t length = std::get<0>(bytes);
        if (length == 0 || !std::get<1>(bytes))
            return false;
        return AddBytes(label, std::string(reinterpret_cast<const char*>(std::get<1>(bytes).get()),
                                           static_cast<std::size_t>(length)));
    }
    // Each parameter that the command holds, under "label/param N"; the
    // parameters it lacks are skipped. Answers how many were added.
    std::size_t AddCommandParams(const std::string& label, const qxhelper::BCommand& command,
                                 std::initializer_list<std::uint8_t> ids)
    {
        std::size_t added = 0;
        for (const std::uint8_t id : ids)
            if (command.HasParam(id) && AddBytes(label + "/param " + std::to_string(id), command.GetParam(id)))
                ++added;
        return added;
    }

    std::size_t Size() const { return m_secrets.size(); }

    std::vector<Finding> Scan(const std::vector<std::string>& lines) const
    {
        std::vector<Finding> findings;
        for (const Secret& secret : m_secrets)
        {
            const std::vector<std::pair<std::string, std::string>> needles = Needles(secret.bytes);
            for (std::size_t i = 0; i < lines.size(); ++i)
            {
                for (const auto& needle : needles)
                {
                    if (lines[i].find(needle.second) != std::string::npos)
                    {
                        findings.push_back({secret.label, i, needle.first});
                        break;
                    }
                }
            }
        }
        return findings;
    }

    // For EXPECT_TRUE: names each secret and line that leaked. No lines at
    // all fail too: the capture saw nothing (with flavour 29 set, for one,
    // the logger writes to the system's log folder, not the test's), and a
    // scan of nothing proves nothing.
    ::testing::AssertionResult Check(const std::vector<std::string>& lines) const
    {
        if (lines.empty())
            return ::testing::AssertionFailure() << "no log lines to scan: was the log captured?";
        const std::vector<Finding> findings = Scan(lines);
        if (findings.empty())
            return ::testing::AssertionSuccess()
                   << lines.size() << " lines hold none of " << m_secrets.size() << " secrets";
        ::testing::AssertionResult result = ::testing::AssertionFailure();
        for (const Finding& finding : findings)
            result << "line " << finding.line << " holds " << finding.label << " (" << finding.form
                   << "): " << Printable(lines[finding.line]) << "\n";
        return result;
    }

private:
    struct Secret
    {
        std::string label;
        std::string bytes;
    };

    static std::string Hex(const std::string& bytes, qxpeers::HexCase letters, const char* separator)
    {
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            if (i != 0)
                out += separator;
            out += qxpeers::BytesToHex(&bytes[i], 1, letters);
        }
        return out;
    }

    static std::string Widened(const std::string& bytes)
    {
        std::string out;
        for (const char c : bytes)
        {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80)
            {
                out += c;
                continue;
            }
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
        return out;
    }

    // (form name, text to look for) for every stretch worth looking for.
    static std::vector<std::pair<std::string, std::string>> Needles(const std::string& bytes)
    {
        static const char* const separators[] = {"", " ", ":", "-"};
        const std::size_t window = std::min(bytes.size(), kWindow);
        std::vector<std::pair<std::string, std::string>> needles;
        std::set<std::string> seen;
        for (std::size_t at = 0; at + window <= bytes.size(); ++at)
        {
            const std::string stretch = bytes.substr(at, window);
            if (std::set<char>(stretch.begin(), stretch.end()).size() < kMinimumDistinct ||
                !seen.insert(stretch).second)
                continue;
            needles.emplace_back("raw", stretch);
            // Bytes that went through a wide string one by one reach the
            // UTF-8 log as the characters U+0000 to U+00FF.
            const std::string widened = Widened(stretch);
            if (widened != stretch)
                needles.emplace_back("raw, widened", widened);
            for (const char* separator : separators)
            {
                const std::string form = std::string("hex '") + separator + "'";
                needles.emplace_back(form, Hex(stretch, qxpeers::HexCase::Lower, separator));
                needles.emplace_back(form, Hex(stretch, qxpeers::HexCase::Upper, separator));
            }
        }
        return needles;
    }

    // The line as the failure message shows it: control and non-ASCII bytes
    // escaped, cut after 200 characters.
    static std::string Printable(const std::string& line)
    {
        std::ostringstream out;
        for (std::size_t i = 0; i < line.size() && i < 200; ++i)
        {
            const auto c = static_cast<unsigned char>(line[i]);
            if (c >= 0x20 && c < 0x7F)
                out << line[i];
            else
                out << "\\x" << qxpeers::BytesToHex(&line[i], 1);
        }
        if (line.size() > 200)
            out << "...";
        return out.str();
    }

    std::vector<Secret> m_secrets;
};

} // namespace qxtestlog

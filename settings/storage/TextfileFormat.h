#pragma once

// The typed text form of the settings files shared with the device service:
// value texts, tags, line parsing and the whole-file layout. Pure functions;
// the file handling lives in CStorageTextfile.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text/ByteArrayTuple.h"

namespace qxhelper
{
namespace Detail
{

// Type of an entry: the type bits of the property descriptor, nothing else.
constexpr std::uint64_t kEntryDouble = 0x100000000ULL;
constexpr std::uint64_t kEntryInt32 = 0x200000000ULL;
constexpr std::uint64_t kEntryInt64 = 0x400000000ULL;
constexpr std::uint64_t kEntryString = 0x800000000ULL;
constexpr std::uint64_t kEntryBool = 0x1000000000ULL;
constexpr std::uint64_t kEntryBytes = 0x2000000000ULL;

struct TextfileEntry
{
    std::string valueText; // exactly as it stands after " = " in the file
    std::uint64_t type = 0;
};

using TextfileCache = std::map<std::wstring, TextfileEntry>;

// "[_____]" for a type that has no tag of its own; never accepted on reading.
const char* TagForType(std::uint64_t type);
// 0 when the 7 characters are not one of the six readable tags.
std::uint64_t TypeForTag(const std::string& tag);

// First line of a file of the given domain kind (1 machine, 2 user).
std::string HeaderForKind(std::int32_t kind);
extern const char* const kCommentLine;

std::string FormatInt32(std::int32_t value);
std::string FormatInt64(std::int64_t value);
std::string FormatDouble(double value);
// Escaped and quoted. The empty string is written as "" so that it survives
// a reload (an empty value text is a malformed line).
std::string FormatString(const std::wstring& value);
std::string FormatBytes(const ByteArrayTuple& bytes);
std::string FormatBool(bool value);

// Whole-text conversions; empty when the text is not a complete number.
std::optional<std::int32_t> ParseInt32(const std::string& text);
std::optional<std::int64_t> ParseInt64(const std::string& text);
std::optional<double> ParseDouble(const std::string& text);
std::optional<bool> ParseBool(const std::string& text);
// Reads a string value text: the enclosing quotes are dropped (a text that is
// not enclosed reads as empty), then the escapes are resolved.
std::wstring ParseString(const std::string& valueText);
// One left-to-right pass over the escapes that string values use.
std::string UnescapeOnePass(const std::string& text);
// Two hexadecimal digits per byte; an odd last character is ignored. Empty
// when a piece is not two hexadecimal digits.
std::optional<ByteArrayTuple> ParseBytes(const std::string& text);

// Splits a vector value text at single spaces with double quotes grouping and
// backslash escapes. On a malformed escape the tokens read so far are kept and
// the reason is put into *error.
std::vector<std::string> SplitVector(const std::string& text, std::string* error);

enum class LineResult
{
    Accepted,
    Skipped,  // empty, white space only or a comment
    BadType,
    BadName,
    BadValue,
};

// Parses one line after the header (without its line feed).
LineResult ParseLine(const std::string& line, std::string& name, TextfileEntry& entry);
// "type", "name" or "value" for the three rejections.
const char* LineErrorWord(LineResult result);

// Whether the first line, trimmed, is the header of the kind.
bool IsHeaderLine(const std::string& line, std::int32_t kind);
std::string TrimmedHeader(const std::string& line);

// Result of reading the whole text of a file.
struct ContentResult
{
    bool headerMatches = false;
    std::string header; // the first line, trimmed
    // Number (counted after the header) and kind of every line refused.
    std::vector<std::pair<std::size_t, LineResult>> refusedLines;
};

// Reads the entries of a file's text into the cache when its first line is
// the header of the kind; a later entry of a name replaces an earlier one.
ContentResult ParseContent(const std::string& content, std::int32_t kind, TextfileCache& cache);

// The complete file: header, comment, two empty lines, the entries sorted by
// name.
std::string BuildFileContent(std::int32_t kind, const TextfileCache& cache);

} // namespace Detail
} // namespace qxhelper

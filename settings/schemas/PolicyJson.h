#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

namespace qxclientbase
{

// Parses the JSON text of an administrator policy. On failure the root is a
// null value (in which no member is found) and a line naming the reader and
// the parser's complaint is logged at level 300.
bool ParsePolicyJson(const std::wstring& text, Json::Value& root, const wchar_t* reader);

// True when the member exists and is an integer in the i32 range; a whole
// real number in that range counts.
bool ReadJsonInt(const Json::Value& document, const char* member, std::int32_t& out);

// As ReadJsonInt, but only 0 and 1 are accepted; other values leave out as it is.
bool ReadJsonBinaryRight(const Json::Value& document, const char* member, std::int32_t& out);

// The member when it is a JSON string (UTF-8 decoded), else the fallback;
// present tells whether it was a string.
std::wstring ReadJsonString(const Json::Value& document, const char* member, const std::wstring& fallback,
                            bool* present = nullptr);

} // namespace qxclientbase

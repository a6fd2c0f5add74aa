#pragma once

#include <istream>
#include <string>

#include <json/value.h>

namespace qxhelper
{

// Strict JSON reading for input from outside: no comments, an object or
// array at the top, no duplicate member names, nesting at most 100 deep, and
// nothing but white space after the value unless allowExtra is set.
struct JsonHelper
{
    static constexpr int StackLimit = 100;

    static bool ReadFromString(const std::string& text, Json::Value& value, std::string* error = nullptr,
                               bool allowExtra = false);
    static bool ReadFromString(std::istream& input, Json::Value& value, std::string* error = nullptr,
                               bool allowExtra = false);
};

} // namespace qxhelper

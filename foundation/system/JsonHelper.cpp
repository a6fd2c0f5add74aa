/*
 * Parses JSON with JsonCpp's strict settings plus its own nesting limit. The string form wraps its
 * text in a stream and calls the stream form, which turns exceptions into a false result.
 */
#include "foundation/system/JsonHelper.h"

#include <sstream>

#include <json/reader.h>

#include "foundation/logging/Log.h"

namespace qxhelper
{

bool JsonHelper::ReadFromString(const std::string& text, Json::Value& value, std::string* error, bool allowExtra)
{
    std::istringstream input(text);
    return ReadFromString(input, value, error, allowExtra);
}

bool JsonHelper::ReadFromString(std::istream& input, Json::Value& value, std::string* error, bool allowExtra)
{
    Json::CharReaderBuilder builder;
    // Has to come first, because strictMode assigns both settings that the next lines override.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["stackLimit"] = StackLimit;
    builder["failIfExtra"] = !allowExtra;
    std::string messages;
    try
    {
        // Parsed into a local and swapped in on success, so a failed read leaves the caller's
        // value untouched.
        Json::Value parsed;
        if (!Json::parseFromStream(builder, input, &parsed, &messages))
        {
            if (error)
                *error = messages;
            return false;
        }
        value.swap(parsed);
        return true;
    }
    catch (const std::exception& e)
    {
        // JsonCpp throws when the nesting exceeds stackLimit.
        LogException(L"JsonHelper::ReadFromString(): Could not parse given input", e);
        if (error)
            *error = e.what();
        return false;
    }
}

} // namespace qxhelper

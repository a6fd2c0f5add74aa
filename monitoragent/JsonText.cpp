/*
 * Parses with json-c's tokener and, when that yields no value, converts the offset where it
 * stopped into the line and column that precede the reason.
 */
#include "monitoragent/JsonText.h"

#include <json-c/json.h>

#include <algorithm>
#include <climits>
#include <cstdio>

json_object* JsonText::Parse(const std::string& text, std::string& error)
{
    error.clear();
    json_tokener* tokener = json_tokener_new();
    if (tokener == nullptr)
    {
        error = "out of memory";
        return nullptr;
    }
    const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    json_object* value = json_tokener_parse_ex(tokener, text.data(), length);
    // The result and the stop offset live in the tokener, so both are read before it is freed.
    const json_tokener_error result = json_tokener_get_error(tokener);
    const size_t end = std::min(json_tokener_get_parse_end(tokener), text.size());
    json_tokener_free(tokener);
    if (value != nullptr && result == json_tokener_success)
        return value;
    json_object_put(value);

    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(end), '\n'));
    size_t column = end + 1;
    const size_t newline = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    if (newline != std::string::npos)
        column = end - newline;
    // The parser still waits for more: the text ends inside a value.
    const char* reason = result == json_tokener_continue ? "the text ends before the JSON value does"
                                                         : json_tokener_error_desc(result);
    char where[64];
    std::snprintf(where, sizeof where, "line %zu, column %zu: ", line, column);
    error = std::string(where) + reason;
    return nullptr;
}

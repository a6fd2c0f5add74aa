#pragma once

#include <string>

struct json_object;

// JSON text read as json_tokener_parse reads it (the first value; what
// follows it is not looked at), but a text that is not JSON is told where
// and why: the line and column (from 1, in bytes) and json-c's reason.
class JsonText
{
public:
    // The value, which the caller releases; null with `error` set to
    // "line L, column C: reason" when the text is not JSON.
    static json_object* Parse(const std::string& text, std::string& error);
};

#pragma once

#include <string>

namespace qxcertificate
{

// The outcome of an operation with the text that goes with it, in one value:
// a failure carries its reason, phrased to follow a colon ("it is empty"),
// and may carry a number of its own where the caller shows one (a request's
// error code); a success may carry a note worth telling, such as what was
// mended on the way.
class Status
{
public:
    static Status Ok(std::string note = std::string());
    static Status Failure(std::string reason, int number = 0);

    explicit operator bool() const { return m_ok; }
    bool IsOk() const { return m_ok; }
    // The reason of a failure; the note of a success (often empty).
    const std::string& Text() const { return m_text; }
    int Number() const { return m_number; }

private:
    Status(bool ok, std::string text, int number);

    bool m_ok;
    std::string m_text;
    int m_number;
};

} // namespace qxcertificate

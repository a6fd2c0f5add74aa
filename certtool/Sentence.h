#pragma once

#include <string>

namespace qxcertificate
{
namespace Detail
{

// Reasons are phrased to follow a colon ("the end time ... lies after ...");
// a line of their own begins with a capital.
inline std::string Sentence(std::string text)
{
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// A text that may begin as a sentence ("Can't open ..."), to follow a colon:
// its first letter in lower case, unless the word is all capitals (RSA).
inline std::string Clause(std::string text)
{
    if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

} // namespace Detail
} // namespace qxcertificate

#pragma once

#include <string>

namespace qxhelper
{

// Announces the calling thread's name in the log. The name is not handed to
// the operating system: log readers match threads by this line.
void SetThreadName(const std::wstring& name);

} // namespace qxhelper

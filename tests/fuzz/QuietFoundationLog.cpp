// For fuzzers that link the foundation's own logger without calling
// qxfuzz::QuietLogs() themselves (keysmith's, on the sanitizer build's
// library): every line is still built and then dropped, from the start.
#include "QuietLogs.h"

namespace
{
const bool g_quiet = (qxfuzz::QuietLogs(), true);
} // namespace

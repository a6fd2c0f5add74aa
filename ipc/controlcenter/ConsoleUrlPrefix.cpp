#include "ipc/controlcenter/ConsoleUrlPrefix.h"

namespace qxinterprocessbase
{
namespace
{
// Single host-name labels; the launcher puts them in front of the console's
// domain. A constant table needs no start-up filling and nothing to free.
const wchar_t* const Prefixes[ConsoleUrlPrefixCount] = {
    L"console",         L"console-dev1",    L"console-dev2",    L"console-dev3",     L"console-dev4",
    L"console-test1",   L"console-test2",   L"console-test3",   L"console-stage1",   L"console-stage2",
    L"console-preview1", L"console-preview2", L"console-preview3", L"console-nightly",
};
} // namespace

std::wstring GetConsoleUrlPrefix(unsigned index)
{
    return index < ConsoleUrlPrefixCount ? Prefixes[index] : std::wstring();
}

} // namespace qxinterprocessbase

#pragma once

#include <array>
#include <cstdint>

namespace qxguibackend
{
namespace Detail
{

// Text ids of the error codes the master server sends in answers (parameter
// 3). The login shows the same texts; several codes share the generic one.
class MasterErrorTextTable
{
public:
    static constexpr std::int32_t FirstCode = 1;
    static constexpr std::int32_t LastCode = 91;

    static bool Contains(std::int32_t code) { return code >= FirstCode && code <= LastCode; }
    // The text id of a code; 0 for a code outside FirstCode..LastCode.
    static std::int32_t GetTextId(std::int32_t code);
    // Index 0 holds code FirstCode.
    static const std::array<std::int32_t, LastCode - FirstCode + 1>& Entries();
};

} // namespace Detail
} // namespace qxguibackend

#pragma once

#include <cstdint>

// The request a quick-access confirmation asks about, as it travels
// serialized inside the confirmation.
namespace qxshared
{
namespace QuickAccessRequestWire
{

constexpr std::uint8_t ParamFirstFlag = 0;
constexpr std::uint8_t ParamSecondFlag = 1;
constexpr std::uint8_t ParamByteText = 2;
constexpr std::uint8_t ParamTextParameter = 3;
constexpr std::uint8_t ParamText = 4;
constexpr std::uint8_t ParamCaption = 5;
constexpr std::uint8_t ParamText6 = 6;   // read, shown nowhere; no meaning to this program
constexpr std::uint8_t ParamNumber7 = 7; // kept with the box; no meaning to this program
constexpr std::uint8_t ParamNumber8 = 8; // read, used nowhere; no meaning to this program
// The number shown as the first text parameter.
constexpr std::uint8_t ParamTextParameterNumber = 9;

} // namespace QuickAccessRequestWire
} // namespace qxshared

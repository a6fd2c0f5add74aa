#pragma once

#include <cstdint>

#include "foundation/commands/CommandWire.h"

// The command a login token describes the session in (class 26, type 11).
namespace qxencrypt
{
namespace OnlineAuthTokenWire
{

constexpr std::uint8_t CommandClass = qxhelper::CommandWire::ProviderClass;
constexpr std::uint8_t CommandType = 11;

constexpr std::uint8_t ParamFirstSessionValue = 1;
// The account number; without it a token is not valid.
constexpr std::uint8_t ParamAccountNumber = 2;
constexpr std::uint8_t ParamSecondSessionValue = 3;
// Fresh random bytes for every token.
constexpr std::uint8_t ParamNonce = 4;
constexpr std::uint8_t ParamText = 5;
// Always 0.
constexpr std::uint8_t ParamZero = 6;
// Whether parameter 9 is there.
constexpr std::uint8_t ParamHasOptional9 = 8;
// Written only when the session asks; the servers read them.
constexpr std::uint8_t ParamOptional9 = 9;   // no meaning to this program
constexpr std::uint8_t ParamOptional10 = 10; // no meaning to this program
constexpr std::uint8_t ParamValue11 = 11;    // 1 unless the session asks otherwise; no meaning to this program
constexpr std::uint8_t ParamOptional12 = 12; // no meaning to this program
constexpr std::uint8_t ParamOptional13 = 13; // no meaning to this program
constexpr std::uint8_t ParamOptional15 = 15; // no meaning to this program

} // namespace OnlineAuthTokenWire
} // namespace qxencrypt

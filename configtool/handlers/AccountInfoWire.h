#pragma once

#include <cstdint>

#include "foundation/commands/CommandWire.h"
#include "ipc/link/LinkWire.h"

// The peers' questions about the account of this process: the account-info
// request (Control 37) and the account query (class 2 type 33), and their
// answers.
namespace qxmodellocator
{
namespace AccountInfoWire
{

constexpr std::uint8_t TypeAccountInfo = 37;
// The request: the process to answer, and a value that must be 0 (or absent)
// for an answer; the answer: 0 and two empty strings.
constexpr std::uint8_t ParamInfoAnswerTo = 1;
constexpr std::uint8_t ParamInfoValue = 2;
constexpr std::uint8_t ParamInfoFirstText = 3;
constexpr std::uint8_t ParamInfoSecondText = 4;

constexpr std::uint8_t QueryClass = qxinterprocessbase::LinkWire::SessionClass;
constexpr std::uint8_t TypeAccountQuery = 33;
constexpr std::uint8_t ParamQueryClientGuid = 2;
constexpr std::uint8_t ParamQueryMarrockId = 5;
constexpr std::uint8_t ParamQueryClientType = 6;
// Of the query and of its answer: returned unchanged.
constexpr std::uint8_t ParamCorrelation = 252;

// The answer to the query, a new command to the device service.
constexpr std::uint8_t AnswerClass = 8;
constexpr std::uint8_t TypeAccountAnswer = 16;
constexpr std::uint32_t AnswerDestination = qxhelper::CommandWire::RouterProcessType;
constexpr std::uint8_t ParamMarrockId = 100;
constexpr std::uint8_t ParamAccountId = 101;
constexpr std::uint8_t ParamCompanyId = 102;
constexpr std::uint8_t ParamDisplayName = 103;
constexpr std::uint8_t ParamClientGuid = 104;
constexpr std::uint8_t ParamClientType = 105;

} // namespace AccountInfoWire
} // namespace qxmodellocator
